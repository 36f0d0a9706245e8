/* The configuration header for compiling against CPython 3.12's headers as
 * python.org's 64-bit Windows build has them, for the cross-compile check.
 * Only what the public headers consult is here, each value a fact of that
 * target: the LLP64 data model, the Windows platform macros, and a Python
 * that is a DLL (python312.dll), so its functions and data are imported.
 * It is staged in place of the build machine's own pyconfig.h; nothing here
 * is used by a native build. */
#ifndef TT_WINDOWS_PYCONFIG_H
#define TT_WINDOWS_PYCONFIG_H

#if !defined(_WIN64)
#error "this configuration header describes 64-bit Windows only"
#endif

/* The platform. MS_WIN32 names every Windows build, 64-bit ones too. */
#define MS_WINDOWS 1
#define MS_WIN32 1
#define MS_WIN64 1
#define NT_THREADS 1 /* native Windows threads: a TSS key is a DWORD */

/* python312.dll: the headers declare the API with __declspec(dllimport)
 * and the module's init function with __declspec(dllexport). */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL 1

/* LLP64: long stays 32 bits while pointers and sizes have 64. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_UINTPTR_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4 /* off_t is a long */
#define SIZEOF_FPOS_T 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_WCHAR_T 2 /* UTF-16 code units */
#define SIZEOF_PID_T SIZEOF_INT /* _getpid() returns an int */
#define ALIGNOF_MAX_ALIGN_T 8 /* long double is a double there */

/* Py_ssize_t is the signed counterpart of size_t: 64 bits, not a long. */
typedef long long Py_ssize_t;
#define HAVE_PY_SSIZE_T 1
#define PY_SSIZE_T_MAX LLONG_MAX

/* Headers and features of the C runtime that the public headers ask for. */
#define HAVE_STDDEF_H 1
#define HAVE_WCHAR_H 1
#define HAVE_USABLE_WCHAR_T 1 /* wchar_t is an unsigned 16-bit type */
#define WITH_PYMALLOC 1
#define WITH_DOC_STRINGS 1
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

/* The compiler must agree with the data model above, or nothing that this
 * check finds would hold for the real build. */
#ifdef __cplusplus
static_assert(sizeof(short) == SIZEOF_SHORT && sizeof(int) == SIZEOF_INT && sizeof(long) == SIZEOF_LONG &&
                  sizeof(long long) == SIZEOF_LONG_LONG && sizeof(void*) == SIZEOF_VOID_P &&
                  sizeof(__SIZE_TYPE__) == SIZEOF_SIZE_T && sizeof(wchar_t) == SIZEOF_WCHAR_T &&
                  sizeof(Py_ssize_t) == SIZEOF_SIZE_T,
              "the compiler's data model is not 64-bit Windows' LLP64");
#endif

#endif /* TT_WINDOWS_PYCONFIG_H */
