// The small layer both extension modules stand on, a header per idea in
// common/glue/: an owned reference and a borrowed handle with Python's
// operators over them, a C++ exception meaning "a Python error is set" with
// the one-line raises that throw it, guards that keep an exception aside,
// the argument binder, the boundary that turns that exception into a NULL
// return with a traceback entry, and Python's `with` and `except`.
// Header-only, so each module compiles its own copy and the two share
// nothing at run time.
#pragma once

#include "common/glue/bind.hpp"
#include "common/glue/boundary.hpp"
#include "common/glue/breaks.hpp"
#include "common/glue/constant.hpp"
#include "common/glue/error.hpp"
#include "common/glue/except.hpp"
#include "common/glue/handle.hpp"
#include "common/glue/held.hpp"
#include "common/glue/operators.hpp"
#include "common/glue/python.hpp"
#include "common/glue/raise.hpp"
#include "common/glue/ref.hpp"
#include "common/glue/saved_error.hpp"
#include "common/glue/signature.hpp"
#include "common/glue/traceback.hpp"
#include "common/glue/unwinding.hpp"
#include "common/glue/with.hpp"
