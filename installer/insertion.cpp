// The three insertion functions: read a text file, put a block after the
// first line holding an anchor, write the file back. Failures of the
// `Exception` kind are reported on one printed line, never raised.
#include <chrono>
#include <thread>

#include "installer/grafter.hpp"

namespace og {
namespace {

using glue::attr;
using glue::Constant;
using glue::Handle;
using glue::own;

const auto s_open = Constant::text("open");
const auto s_print = Constant::text("print");
const auto s_readlines = Constant::text("readlines");
const auto s_writelines = Constant::text("writelines");
const auto s_endswith = Constant::text("endswith");
const auto s_rstrip = Constant::text("rstrip");
const auto s_fsdecode = Constant::text("fsdecode");
const auto s_realpath = Constant::text("realpath");
const auto s_dirname = Constant::text("dirname");
const auto s_basename = Constant::text("basename");
const auto s_replace = Constant::text("replace");
const auto s_remove = Constant::text("remove");
const auto s_close = Constant::text("close");
const auto s_mkstemp = Constant::text("mkstemp");
const auto s_copymode = Constant::text("copymode");
const auto s_prefix = Constant::text("prefix");
const auto s_suffix = Constant::text("suffix");
const auto s_dir = Constant::text("dir");
const auto s_tmp_suffix = Constant::text(".tmp");
const auto s_dot = Constant::text(".");
const auto s_mode_r = Constant::text("r");
const auto s_mode_w = Constant::text("w");
const auto s_newline = Constant::text("\n");
const auto s_empty = Constant::text("");
const auto s_error_lead = Constant::text("An error occurred: ");
const auto s_target_lead = Constant::text("Target line '");
const auto s_target_tail = Constant::text("' not found in file. Code not added.");

enum class Copy { NoneStripAnchor, OneLine, ThreeLines };

Ref concat(Handle a, Handle b) { return own(PyUnicode_Concat(a, b)); }

void print_line(Handle text) { glue::call(global(s_print), text); }

// Runs `cleanup` while keeping the exception being raised, whatever the
// cleanup itself does. Not noexcept: the cleanup calls Python, where a
// daemon thread may be ended at finalization (see glue::holds_interpreter).
template <class F>
void keeping_error(F&& cleanup) {
    const glue::SavedError saved;
    try {
        cleanup();
    } catch (const glue::PyError&) {
    } catch (const std::bad_alloc&) {
    }
}

// Windows refuses to replace a file that another process holds open (the
// host or a browser reading the page) with PermissionError, until it lets
// go; such holds are brief. So a refused replace is tried again for about a
// second, sleeping with the GIL released, before its failure counts.
constexpr int kReplaceWaitsMs[] = {50, 100, 200, 300, 350};

void replace_retrying(Handle os, Handle temp, Handle target) {
    for (const int wait : kReplaceWaitsMs) {
        const bool replaced = glue::except_matching(
            PyExc_PermissionError,
            [&] {
                glue::call(attr(os, s_replace), temp, target);
                return true;
            },
            [](Handle) { return false; });
        if (replaced) return;
        Py_BEGIN_ALLOW_THREADS
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        Py_END_ALLOW_THREADS
        glue::check(PyErr_CheckSignals());  // Ctrl+C still ends the wait
    }
    glue::call(attr(os, s_replace), temp, target);
}

// Writes `pieces` as `open(path, "w").writelines(pieces)` would, but into a
// temporary file beside the real one that then replaces it in one step: a
// failure while writing leaves the old file as it was. The real file (through
// any symbolic link) keeps its permission bits.
void replace_file(Handle file_path, Handle pieces) {
    Ref os = global(glue::names::os);
    Ref target = glue::call(os_path(s_realpath), glue::call(attr(os, s_fsdecode), file_path));
    Ref folder = glue::call(os_path(s_dirname), target);
    Ref prefix = concat(glue::call(os_path(s_basename), target), s_dot);

    Ref tempfile = own(PyImport_ImportModule("tempfile"));
    Ref kwargs = own(PyDict_New());
    glue::check(PyDict_SetItem(kwargs.get(), s_prefix, prefix.get()));
    glue::check(PyDict_SetItem(kwargs.get(), s_suffix, s_tmp_suffix));
    glue::check(PyDict_SetItem(kwargs.get(), s_dir, folder.get()));
    Ref no_args = own(PyTuple_New(0));
    Ref made = own(PyObject_Call(attr(tempfile, s_mkstemp).get(), no_args.get(), kwargs.get()));
    Ref fd = own(PySequence_GetItem(made.get(), 0));
    Ref temp = own(PySequence_GetItem(made.get(), 1));
    try {
        glue::call(attr(os, s_close), fd);
        Ref file = glue::call(global(s_open), temp, s_mode_w);
        glue::with_context(file, [&](Handle f) { return glue::call_method(f, s_writelines, pieces); });
        Ref shutil = own(PyImport_ImportModule("shutil"));
        glue::call(attr(shutil, s_copymode), target, temp);
        replace_retrying(os, temp, target);
    } catch (const glue::PyError&) {
        keeping_error([&] { glue::call(attr(os, s_remove), temp); });
        throw;
    }
}

// Reads the file, puts the block after the first line holding the anchor
// and writes the file back; an anchor found nowhere is reported.
void edit(Copy copy, Handle file_path, Handle code_to_add, Handle target_line) {
    // So that a concurrent edit of the page is not lost to this rewrite.
    PageLock lock(file_path);
    Ref file = glue::call(global(s_open), file_path, s_mode_r);
    Ref lines = glue::with_context(file, [](Handle f) { return glue::call_method(f, s_readlines); });

    Ref new_lines = own(PyList_New(0));
    bool found = false;
    Ref iterator = glue::iterate(lines);
    for (Py_ssize_t i = 0;; ++i) {
        Ref line = glue::next(iterator);
        if (!line) break;
        glue::append(new_lines, line);
        // `target_line in line and not found`: the containment test comes
        // first, so a wrong anchor type fails on the first line.
        if (!glue::contains(line, target_line) || found) continue;
        switch (copy) {
            case Copy::NoneStripAnchor:
                if (glue::truth(glue::call_method(line, s_endswith, s_newline))) {
                    Ref stripped = glue::call_method(line, s_rstrip, s_newline);
                    const Py_ssize_t last = PyList_GET_SIZE(new_lines.get()) - 1;
                    glue::check(PyList_SetItem(new_lines.get(), last, stripped.release()));
                }
                break;
            // The lines after the anchor go before the block and stay
            // after it too: the blocks stop inside a container or an
            // `if` that those repeated lines close (blocks.cpp).
            case Copy::OneLine:
                if (i + 1 < glue::length(lines)) {
                    Ref next = own(PySequence_GetItem(lines.get(), i + 1));
                    glue::append(new_lines, next);
                }
                break;
            case Copy::ThreeLines:
                if (i + 3 < glue::length(lines)) {
                    for (Py_ssize_t k = 1; k <= 3; ++k) {
                        Ref next = own(PySequence_GetItem(lines.get(), i + k));
                        glue::append(new_lines, next);
                    }
                }
                break;
        }
        glue::append(new_lines, code_to_add);
        found = true;
    }

    if (found) {
        replace_file(file_path, new_lines);
    } else {
        // An f-string's `{target_line}` is format(target_line, "").
        Ref anchor = own(PyObject_Format(target_line, s_empty));
        print_line(concat(concat(s_target_lead, anchor), s_target_tail));
    }
}

// The body of the three functions, as one `try` block whose handler takes
// `Exception` and its subclasses only. A failure to print chains to the
// caught exception, as in an `except` block.
Ref insert(Copy copy, Handle file_path, Handle code_to_add, Handle target_line) {
    glue::except_exception([&] { edit(copy, file_path, code_to_add, target_line); },
                           [](Handle exc) { print_line(concat(s_error_lead, own(PyObject_Str(exc)))); });
    return Ref::borrow(Py_None);
}

}  // namespace

Ref add_code_after_line(Handle file_path, Handle code_to_add, Handle target_line) {
    return insert(Copy::NoneStripAnchor, file_path, code_to_add, target_line);
}

Ref add_code_after_two_lines(Handle file_path, Handle code_to_add, Handle target_line) {
    return insert(Copy::OneLine, file_path, code_to_add, target_line);
}

Ref add_code_after_three_lines(Handle file_path, Handle code_to_add, Handle target_line) {
    return insert(Copy::ThreeLines, file_path, code_to_add, target_line);
}

}  // namespace og
