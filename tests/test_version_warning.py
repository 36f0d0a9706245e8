"""The warning each module gives when the running interpreter is not the one
it was built for (a bundler may copy a cp312 build under a bare .pyd name,
which any version loads). Another interpreter is not at hand, so the probe
module hands the modules' own warning its version number instead."""

import sys
import warnings

import pytest

probe = pytest.importorskip(
    "_twin_tier_probe", reason="the probe module is built only with TT_TEST_PROBES=ON (bin/test sets it)"
)


def hexversion(major, minor):
    return (major << 24) | (minor << 16) | (1 << 8) | 0xF0


def test_the_running_interpreter_is_the_build_target_so_nothing_is_said():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        probe.version_warnings("Twin_Tier", sys.hexversion)


@pytest.mark.parametrize("major, minor", [(3, 13), (3, 11), (4, 12), (3, 120)])
def test_another_interpreter_is_warned_in_each_modules_words(major, minor):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        probe.version_warnings("Twin_Tier", hexversion(major, minor))
    assert [(w.category, str(w.message)) for w in caught] == [
        (RuntimeWarning, f"compiletime version 3.12 of module 'Twin_Tier' does not match runtime version {major}.{minor}"),
        (RuntimeWarning,
         f"compile time Python version 3.12 of module 'Twin_Tier' does not match runtime version {major}.{minor}"),
    ]


def test_where_warnings_are_errors_the_warning_fails_the_load():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="runtime version 3.13"):
            probe.version_warnings("Option_Grafter", hexversion(3, 13))
