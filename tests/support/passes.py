"""Which of bin/test's passes a test runs in. The sanitizer pass is there for
the modules' C++: tests of the project's own Linux commands load none of it,
and tests of how the main job lays out its text and charts are Python and
matplotlib over figures that the other tests solve under the sanitizers.
Those that run the bash commands have nothing to run on Windows."""

import os

import pytest

UNDER_SANITIZERS = "ASAN_OPTIONS" in os.environ

# Python that loads no module: the plain pass and the Windows pass run it.
not_under_sanitizers = pytest.mark.skipif(
    UNDER_SANITIZERS, reason="loads none of the modules: the plain and the Windows pass run it")

# The layout of the main job's text and charts (fonts and line ends differ
# on Windows, so that pass keeps them).
layout_not_under_sanitizers = pytest.mark.skipif(
    UNDER_SANITIZERS, reason="the layout of the text and the charts, Python over figures the other tests solve "
                             "under the sanitizers: the plain and the Windows pass run it")

# The Linux build commands and their helpers: the plain pass runs them.
plain_pass_only = pytest.mark.skipif(
    UNDER_SANITIZERS or os.name != "posix",
    reason="the Linux build commands, which load none of the modules: the plain pass runs them")
