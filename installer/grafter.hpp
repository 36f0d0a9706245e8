// What the Option_Grafter sources share: the module namespace, lookups made
// at the moment of use, the insertion functions and the four page blocks.
#pragma once

#include <cstdint>
#include <string>

#include "common/module_frame.hpp"

namespace og {

using glue::Ref;

// The module's namespace, filled by the execute step.
extern glue::Namespace ns;

// A name as the module's own code sees it: its namespace, then the
// builtins, else NameError; `name.attribute` and `os.path.<function>`, each
// name looked up now.
inline Ref global(glue::Handle name, std::source_location where = std::source_location::current()) {
    return ns.global(name, where);
}
inline Ref global_attr(glue::Handle name, glue::Handle attribute,
                       std::source_location where = std::source_location::current()) {
    return ns.global_attr(name, attribute, where);
}
inline Ref os_path(glue::Handle function, std::source_location where = std::source_location::current()) {
    return ns.os_path(function, where);
}

// The three insertion functions, after their arguments are bound. Each
// returns None or throws glue::PyError for what it does not catch.
Ref add_code_after_line(glue::Handle file_path, glue::Handle code_to_add, glue::Handle target_line);
Ref add_code_after_two_lines(glue::Handle file_path, glue::Handle code_to_add, glue::Handle target_line);
Ref add_code_after_three_lines(glue::Handle file_path, glue::Handle code_to_add, glue::Handle target_line);

// Holds the exclusive lock of the page at `file_path` for one check, read
// and rewrite, against other processes and threads; a thread that holds it
// already goes on under its own lock. Waiting releases the interpreter and
// ends on a signal whose handler raises (that exception is thrown).
class PageLock {
public:
    explicit PageLock(glue::Handle file_path);
    ~PageLock();
    PageLock(const PageLock&) = delete;
    PageLock& operator=(const PageLock&) = delete;

private:
    std::intptr_t handle_ = -1;  // the folder (POSIX) or mutex (Windows), locked; -1 when this guard holds nothing
    std::string name_;           // the folder's path, as this thread's record of held locks has it
};

// The four blocks the installer puts into the host's page, as UTF-8.
std::string menu_entry_block();
std::string settings_controls_block();
std::string activation_call_block();
std::string toggle_script_block();

}  // namespace og
