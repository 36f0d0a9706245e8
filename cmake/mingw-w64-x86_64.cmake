# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain.
# The C++ compiler comes from the command line (CMAKE_CXX_COMPILER): the
# MinGW g++, or a clang that is then pointed at the MinGW target and finds
# that toolchain's headers, libraries and linker.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TT_MINGW_TRIPLE x86_64-w64-mingw32)

if(CMAKE_CXX_COMPILER MATCHES "clang")
  set(CMAKE_CXX_COMPILER_TARGET ${TT_MINGW_TRIPLE})
endif()
find_program(CMAKE_RC_COMPILER NAMES ${TT_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${TT_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${TT_MINGW_TRIPLE}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${TT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
