// The exclusive lock that makes one read-modify-write of a page a single
// step for every process and thread that edits it. It is the lock of the
// folder that holds the page's real file, not of the page itself: each
// rewrite replaces the page with a new file, so a lock on the file would
// pass to nobody at the replace, and a lock file beside it would stay in the
// folder for good. POSIX: flock on the folder, opened without following a
// link. Windows: a named mutex made from the folder's path.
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

#include <cwctype>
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
const auto s_dirname = Constant::text("dirname");

constexpr std::intptr_t kNoHandle = -1;

// The locks this thread holds, by folder. An insertion function called by
// the installer run, which already holds the page's lock, goes on under it
// instead of waiting for itself.
thread_local std::vector<std::string> t_held;

// The folder whose lock guards the page the insertion would rewrite: that of
// the real file, through any symbolic link, as the rewrite writes through
// it. None for a page that is not a regular file, or a path the rewrite
// could not use: those calls fail on their own.
Ref lock_path(Handle file_path) {
    return glue::except_exception(
        [&] {
            Ref decoded = glue::call(glue::attr(global(glue::names::os), s_fsdecode), file_path);
            Ref target = glue::call(os_path(s_realpath), decoded);
            if (!glue::truth(glue::call(os_path(s_isfile), target))) return Ref();
            return glue::call(os_path(s_dirname), target);
        },
        [](Handle) { return Ref(); });
}

#ifdef _WIN32

// The mutex's name: the folder's path hashed, as a name holds no backslash
// and at most MAX_PATH characters, and folded to one letter case first, as
// Windows paths are not case-sensitive. Two folders that share a hash share
// a lock, which only makes one wait for the other's brief edit.
std::wstring mutex_name(const wchar_t* folder) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const wchar_t* c = folder; *c != L'\0'; ++c) {
        h ^= static_cast<std::uint16_t>(std::towlower(static_cast<std::wint_t>(*c)));
        h *= 1099511628211ull;
    }
    wchar_t hex[17];
    for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = L"0123456789abcdef"[h & 0xf];
    hex[16] = L'\0';
    return std::wstring(L"Local\\Twin_Tier page folder ") + hex;
}

std::intptr_t open_lock(Handle folder) {
    wchar_t* wide = PyUnicode_AsWideCharString(folder, nullptr);
    if (wide == nullptr) glue::raise();
    std::wstring name;
    try {
        name = mutex_name(wide);
    } catch (...) {
        PyMem_Free(wide);
        throw;
    }
    PyMem_Free(wide);
    const HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    return h == nullptr ? kNoHandle : reinterpret_cast<std::intptr_t>(h);
}

void close_lock(std::intptr_t handle) noexcept { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// Polls, so that Ctrl-C still ends a wait for a holder that never lets go. A
// holder that ended without letting go leaves the mutex abandoned, and this
// thread then owns it, as flock's lock goes with a process that dies.
bool lock_exclusive(std::intptr_t handle) {
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    for (;;) {
        DWORD rc;
        Py_BEGIN_ALLOW_THREADS
        rc = WaitForSingleObject(h, 5);
        Py_END_ALLOW_THREADS
        if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) return true;
        if (rc != WAIT_TIMEOUT) return false;
        glue::check(PyErr_CheckSignals());
    }
}

void unlock(std::intptr_t handle) noexcept { ReleaseMutex(reinterpret_cast<HANDLE>(handle)); }

#else

// Read-only is enough for flock, so a read-only folder is locked as well.
std::intptr_t open_lock(Handle folder) {
    Ref encoded = own(PyUnicode_EncodeFSDefault(folder));
    const char* name = PyBytes_AS_STRING(encoded.get());
    int fd;
    Py_BEGIN_ALLOW_THREADS
    fd = ::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Py_END_ALLOW_THREADS
    return fd < 0 ? kNoHandle : fd;
}

void close_lock(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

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

// Where the folder cannot be opened or locked (a file system without
// locks), the edit goes on unlocked, as it always did: the rewrite itself
// then reports what stops it.
PageLock::PageLock(Handle file_path) {
    Ref path = lock_path(file_path);
    if (!path) return;
    Ref key = own(PyUnicode_EncodeFSDefault(path.get()));
    std::string name(PyBytes_AS_STRING(key.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(key.get())));
    if (std::find(t_held.begin(), t_held.end(), name) != t_held.end()) return;
    const std::intptr_t handle = open_lock(path);
    if (handle == kNoHandle) return;
    try {
        if (!lock_exclusive(handle)) {
            close_lock(handle);
            return;
        }
        t_held.push_back(name);
    } catch (...) {
        close_lock(handle);  // a thread ended by unwinding passes here too, and goes on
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
    close_lock(handle_);
}

}  // namespace og
