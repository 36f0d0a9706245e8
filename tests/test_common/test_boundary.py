"""The shared error boundary: a C++ exception that leaves a function's own
code reaches Python as an exception with the function's traceback entry,
instead of ending the process."""

import traceback

import pytest

probe = pytest.importorskip(
    "_twin_tier_probe", reason="the probe module is built only with TT_TEST_PROBES=ON (bin/test sets it)"
)


@pytest.mark.parametrize(
    "kind, error, message",
    [
        ("bad_alloc", MemoryError, "^$"),
        ("length_error", RuntimeError, r"^vector::reserve$"),
        ("runtime_error", RuntimeError, "^the C\\+\\+ library failed$"),
        ("no such", ValueError, "^no such exception: no such$"),
    ],
)
def test_a_cpp_exception_becomes_a_python_exception_with_the_entry(kind, error, message):
    with pytest.raises(error, match=message) as info:
        probe.throw_cpp(kind)
    assert traceback.extract_tb(info.value.__traceback__)[-1].name == "_twin_tier_probe.throw_cpp"
