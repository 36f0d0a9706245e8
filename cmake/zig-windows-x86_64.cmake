# Cross-compiling for 64-bit Windows with Zig's clang (x86_64-windows-gnu),
# which links the Universal C Runtime as python.org's CPython does and puts
# its C++ runtime inside each module. CMAKE_CXX_COMPILER is the zig-c++
# wrapper bin/dist writes (zig c++ with the target); zig-ar and zig-ranlib
# sit beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

get_filename_component(TT_ZIG_WRAPPERS "${CMAKE_CXX_COMPILER}" DIRECTORY)
set(CMAKE_AR "${TT_ZIG_WRAPPERS}/zig-ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${TT_ZIG_WRAPPERS}/zig-ranlib" CACHE FILEPATH "" FORCE)
set(TT_WINDOWS_TOOLCHAIN zig)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
