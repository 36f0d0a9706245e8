"""What the tests share, and the benchmarks too: stand-ins, plain-Python
models, page and session fixtures. Imported as `support.NAME`."""
