// The Option_Grafter module: its definition, the create and execute steps,
// and the installer run that the execute step performs.
#include "common/method_table.hpp"
#include "common/version_check.hpp"
#include "installer/grafter.hpp"

namespace og {
namespace {

using glue::Constant;
using glue::Handle;
using glue::own;

constexpr const char kModuleName[] = "Option_Grafter";

const auto s_module_name = Constant::text(kModuleName);
const auto s_sys = Constant::text("sys");
const auto s_open = Constant::text("open");
const auto s_read = Constant::text("read");
const auto s_dirname = Constant::text("dirname");
const auto s_abspath = Constant::text("abspath");
const auto s_join = Constant::text("join");
const auto s_file = Constant::text("__file__");
const auto s_meipass = Constant::text("_MEIPASS");
const auto s_mode_r = Constant::text("r");
const auto s_index_html = Constant::text("index.html");
const auto s_scripts_js = Constant::text("scripts.js");
const auto s_base_path = Constant::text("base_path");
const auto s_file_path_html = Constant::text("file_path_html");
const auto s_file_path_js = Constant::text("file_path_js");
const auto s_code1 = Constant::text("code1");
const auto s_code2 = Constant::text("code2");
const auto s_code3 = Constant::text("code3");
const auto s_code4 = Constant::text("code4");
const auto s_add_code_after_line = Constant::text("add_code_after_line");
const auto s_add_code_after_two_lines = Constant::text("add_code_after_two_lines");
const auto s_add_code_after_three_lines = Constant::text("add_code_after_three_lines");

// The host lines the four blocks go after.
const auto s_anchor_menu = Constant::text("<option value=\"Grand Cascade\">Grand Cascade</option> ");
const auto s_anchor_controls = Constant::text(
    "                                        "
    "<input type=\"number\" id=\"followYourPick_center_input\" name=\"followYourPick_center\" "
    "placeholder=\"Your pick\" min=\"1\" max=\"36\">");
const auto s_anchor_activation = Constant::text("toggleQuadsOptions();");
const auto s_anchor_script = Constant::text("followPickInput.value = \"\";");

// ---- The exported functions, each behind the one boundary. ----

// The three insertion functions, in the order the run binds them, with the
// parameters as their text signature shows them.
#define OG_EXPORTS(X)                                                  \
    X(add_code_after_line, "file_path, code_to_add, target_line")      \
    X(add_code_after_two_lines, "file_path, code_to_add, target_line") \
    X(add_code_after_three_lines, "file_path, code_to_add, target_line")

#define OG_WRAPPER(fn, params) GLUE_WRAPPER_KEYWORDS(option_grafter_, "Option_Grafter", fn, params)
OG_EXPORTS(OG_WRAPPER)
#undef OG_WRAPPER

#define OG_ENTRY(fn, params) GLUE_ENTRY_KEYWORDS(option_grafter_, fn, params, "")
PyMethodDef g_defs[] = {OG_EXPORTS(OG_ENTRY)};
#undef OG_ENTRY

// ---- Execute step. ----

void set(Handle name, Handle value) { glue::check(PyDict_SetItem(ns.globals(), name, value)); }

Ref text(const std::string& s) { return own(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()))); }

// `getattr(sys, "_MEIPASS", os.path.dirname(os.path.abspath(__file__)))`:
// the default is computed first, and only a missing attribute selects it.
Ref find_base_path() {
    Ref fallback = glue::call(os_path(s_dirname), glue::call(os_path(s_abspath), global(s_file)));
    PyObject* bundle = PyObject_GetAttr(global(s_sys).get(), s_meipass);
    if (bundle != nullptr) return Ref::steal(bundle);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) glue::raise();
    PyErr_Clear();
    return fallback;
}

// Whether the file, read as the insertion functions read it, already holds
// `block` verbatim. A file that cannot be read counts as not holding it, so
// the insertion itself reports the failure.
bool already_holds(Handle file_path, Handle block) {
    return glue::except_exception(
        [&] {
            Ref file = glue::call(global(s_open), file_path, s_mode_r);
            Ref content = glue::with_context(file, [](Handle f) { return glue::call_method(f, s_read); });
            return glue::contains(content, block);
        },
        [](Handle) { return false; });
}

void install(Handle function, Handle file_path, Handle block, Handle anchor) {
    Ref path = global(file_path);
    Ref code = global(block);
    // Another process may be installing into the same page right now: the
    // check and the insertion it decides on are one step under the lock.
    PageLock lock(path);
    if (already_holds(path, code)) return;
    glue::call(global(function), path, code, anchor);
}

void run_top_level(Handle module) {
    for (PyObject* name : {glue::names::os.get(), s_sys.get()}) {
        set(name, own(PyImport_ImportModuleLevelObject(name, ns.globals(), nullptr, nullptr, 0)));
    }
    for (PyMethodDef& def : g_defs) {
        glue::check(
            PyDict_SetItemString(ns.globals(), def.ml_name, own(PyCFunction_NewEx(&def, module, s_module_name)).get()));
    }
    set(s_code1, text(menu_entry_block()));
    set(s_code2, text(settings_controls_block()));
    set(s_code3, text(activation_call_block()));
    set(s_code4, text(toggle_script_block()));

    set(s_base_path, find_base_path());
    set(s_file_path_html, glue::call(os_path(s_join), global(s_base_path), s_index_html));
    set(s_file_path_js, glue::call(os_path(s_join), global(s_base_path), s_scripts_js));

    // An import in a later process finds the blocks already there and skips
    // them, so the page never gets a second copy.
    install(s_add_code_after_line, s_file_path_html, s_code1, s_anchor_menu);
    install(s_add_code_after_two_lines, s_file_path_html, s_code2, s_anchor_controls);
    install(s_add_code_after_line, s_file_path_js, s_code3, s_anchor_activation);
    install(s_add_code_after_three_lines, s_file_path_js, s_code4, s_anchor_script);
}

// ---- The module. ----

void execute(Handle module) {
    glue::warn_compile_time_python_version(kModuleName);
    ns.bind(module);
    Constant::create_all();
    run_top_level(module);
}

glue::SingleModule g_frame{kModuleName, ns};

PyObject* create_step(PyObject* spec, PyModuleDef*) { return g_frame.create(spec); }
int exec_step(PyObject* module) {
    return g_frame.exec(module, execute, [] {});
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&create_step)},
    {Py_mod_exec, reinterpret_cast<void*>(&exec_step)},
    {0, nullptr},
};

// No method table: the execute step makes the functions before it runs.
PyModuleDef g_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = kModuleName,
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = g_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

glue::Namespace ns;

}  // namespace og

PyMODINIT_FUNC PyInit_Option_Grafter(void) { return PyModuleDef_Init(&og::g_def); }
