// The exclusive lock that makes one read-modify-write of a page a single
// step for every process and thread that edits it. The page itself cannot
// carry the lock: each rewrite replaces it with a new file, and on Windows an
// open handle would stop that replace. So the lock sits in a file beside the
// page, which is never removed: removing it would let a late comer lock a
// new file while another still holds the old one.
#include "installer/grafter.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace og {
namespace {

using glue::Constant;
using glue::Handle;
using glue::own;

const auto s_fsdecode = Constant::text("fsdecode");
const auto s_realpath = Constant::text("realpath");
const auto s_isfile = Constant::text("isfile");
const auto s_lock_suffix = Constant::text(".lock");

constexpr std::intptr_t kNoHandle = -1;

// The locks this thread holds, by lock file. An insertion function called
// by the installer run, which already holds the page's lock, goes on under
// it instead of waiting for itself.
thread_local std::vector<std::string> t_held;


// The lock file of the page the insertion would rewrite: beside the real
// file, through any symbolic link, as the rewrite writes through it. None
// for a page that is not a regular file, or a path the rewrite could not
// use: those calls fail on their own without a file being created here.
Ref lock_path(Handle file_path) {
    try {
        Ref decoded = glue::call(glue::attr(global(glue::names::os), s_fsdecode), file_path);
        Ref target = glue::call(os_path(s_realpath), decoded);
        if (!glue::truth(glue::call(os_path(s_isfile), target))) return Ref();
        return own(PyUnicode_Concat(target.get(), s_lock_suffix));
    } catch (const glue::PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return Ref();
    }
}

#ifdef _WIN32

std::intptr_t open_lock_file(PyObject* path) {
    wchar_t* wide = PyUnicode_AsWideCharString(path, nullptr);
    if (wide == nullptr) glue::raise();
    HANDLE h;
    Py_BEGIN_ALLOW_THREADS
    h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Py_END_ALLOW_THREADS
    PyMem_Free(wide);
    return h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<std::intptr_t>(h);
}

void close_lock_file(std::intptr_t handle) noexcept { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// Polls, so that Ctrl-C still ends a wait for a holder that never lets go.
bool lock_exclusive(std::intptr_t handle) {
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    for (;;) {
        OVERLAPPED whole{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
        Py_BEGIN_ALLOW_THREADS
        Sleep(5);
        Py_END_ALLOW_THREADS
        glue::check(PyErr_CheckSignals());
    }
}

void unlock(std::intptr_t handle) noexcept {
    OVERLAPPED whole{};
    UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, MAXDWORD, MAXDWORD, &whole);
}

#else

std::intptr_t open_lock_file(PyObject* path) {
    Ref encoded = own(PyUnicode_EncodeFSDefault(path));
    const char* name = PyBytes_AS_STRING(encoded.get());
    int fd;
    Py_BEGIN_ALLOW_THREADS
    fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    Py_END_ALLOW_THREADS
    return fd < 0 ? kNoHandle : fd;
}

void close_lock_file(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

// flock, not fcntl: its lock belongs to the open file, so two threads of one
// process exclude each other as two processes do. A signal ends the wait the
// way the interpreter's own waits end: its handler runs, and what it raises
// is raised here.
bool lock_exclusive(std::intptr_t handle) {
    for (;;) {
        int rc;
        int error;
        Py_BEGIN_ALLOW_THREADS
        rc = ::flock(static_cast<int>(handle), LOCK_EX);
        error = errno;
        Py_END_ALLOW_THREADS
        if (rc == 0) return true;
        if (error != EINTR) return false;
        glue::check(PyErr_CheckSignals());
    }
}

void unlock(std::intptr_t handle) noexcept { ::flock(static_cast<int>(handle), LOCK_UN); }

#endif

}  // namespace

// Where no lock file can be made or locked (a read-only folder, a file
// system without locks), the edit goes on unlocked, as it always did: the
// rewrite itself then reports what stops it.
PageLock::PageLock(Handle file_path) {
    Ref path = lock_path(file_path);
    if (!path) return;
    Ref key = own(PyUnicode_EncodeFSDefault(path.get()));
    std::string name(PyBytes_AS_STRING(key.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(key.get())));
    if (std::find(t_held.begin(), t_held.end(), name) != t_held.end()) return;
    const std::intptr_t handle = open_lock_file(path.get());
    if (handle == kNoHandle) return;
    try {
        if (!lock_exclusive(handle)) {
            close_lock_file(handle);
            return;
        }
        t_held.push_back(name);
    } catch (...) {
        close_lock_file(handle);
        throw;
    }
    handle_ = handle;
    name_ = std::move(name);
}

PageLock::~PageLock() {
    if (handle_ == kNoHandle) return;
    const auto held = std::find(t_held.begin(), t_held.end(), name_);
    if (held != t_held.end()) t_held.erase(held);
    unlock(handle_);
    close_lock_file(handle_);
}

}  // namespace og
