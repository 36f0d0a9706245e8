"""What the modules share: the C++ boundary and roundings, the version warning, a clean exit with
native work running, the type stubs."""
