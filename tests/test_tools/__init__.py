"""The tools: the test command, the linters, the builds and packages, the benchmarks, the README."""
