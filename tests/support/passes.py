"""Which of bin/test's passes a test runs in, for the tests of the project's
own Linux commands: they load none of the modules, so the sanitizer pass
finds nothing in them that the plain pass does not, and those that run the
bash commands have nothing to run on Windows."""

import os

import pytest

UNDER_SANITIZERS = "ASAN_OPTIONS" in os.environ

# Python that loads no module: the plain pass and the Windows pass run it.
not_under_sanitizers = pytest.mark.skipif(
    UNDER_SANITIZERS, reason="loads none of the modules: the plain and the Windows pass run it")

# The Linux build commands and their helpers: the plain pass runs them.
plain_pass_only = pytest.mark.skipif(
    UNDER_SANITIZERS or os.name != "posix",
    reason="the Linux build commands, which load none of the modules: the plain pass runs them")
