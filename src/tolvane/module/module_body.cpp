#include "module/module_body.h"

#include <string>

#include "callbacks/last_id_store.h"
#include "callbacks/reporters.h"
#include "host/code_objects.h"
#include "host/frame.h"
#include "host/function_type.h"
#include "host/names.h"
#include "host/process_state.h"
#include "host/ref.h"
#include "module/builtins.h"
#include "module/globals.h"
#include "signer/methods.h"

namespace tolvane::module {

using host::Code;
using host::Frame;
using host::names;
using host::process;
using host::Ref;

namespace {

// Never freed or changed once set: the definition keeps pointing at it.
const std::string* recorded_name = nullptr;
// Set only after the code objects exist, so a run that fails earlier leaves the first-run work to
// the next run.
bool first_run_done = false;

// The import statements that call the built-in __import__, by source line.
struct ImportStatement {
    int line;
    const char* module;  // the name passed to __import__
    // Differs from `module` only for urllib.parse: an import without a fromlist returns the
    // top-level package, so the result is bound as urllib.
    const char* binds;   // the module global bound to the result
};

constexpr ImportStatement imports_before_sys[] = {
    {1, "asyncio", "asyncio"},
    {2, "json", "json"},
    {3, "requests", "requests"},
};
constexpr ImportStatement imports_after_sys[] = {
    {5, "hmac", "hmac"},
    {6, "hashlib", "hashlib"},
    {7, "base64", "base64"},
    {8, "urllib.parse", "urllib"},
    {9, "time", "time"},
};
constexpr int counter_line = 10;
constexpr ImportStatement imports_after_counter[] = {
    {11, "datetime", "datetime"},
    {12, "pickle", "pickle"},
};
constexpr int sys_line = 4;
constexpr int os_line = 13;  // `import os` stands after line 12, before the class at 15
constexpr int class_line = 15;

// __import__(name, globals, locals, fromlist, level), through whatever builtins holds now.
Ref call_import(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist)
{
    // The reference is held across the call because the import may itself rebind __import__. It
    // needs no null check, since a missing built-in ends the process.
    Ref importer = builtin_import();
    // Level 0 asks for an absolute import.
    Ref level = Ref::steal(PyLong_FromLong(0));
    if (!level) return {};
    PyObject* args[] = {name, globals, locals, fromlist, level.get()};
    return Ref::steal(PyObject_Vectorcall(importer.get(), args, 5, nullptr));
}

// The dictionary takes its own reference, so the caller still owns `value` afterwards.
int bind(PyObject* dict, const char* name, PyObject* value)
{
    return PyDict_SetItemString(dict, name, value);
}

int run_import(Frame& frame, PyObject* dict, const ImportStatement& statement)
{
    frame.line(statement.line);
    Ref name = Ref::steal(PyUnicode_FromString(statement.module));
    if (!name) return frame.fail_status();
    Ref result = call_import(name.get(), dict, Py_None, Py_None);
    if (!result || bind(dict, statement.binds, result.get()) < 0) return frame.fail_status();
    return 0;
}

// `import sys` and `import os` go through the host's import by name, once per process;
// later runs bind the same module objects.
int run_host_import(Frame& frame, PyObject* dict, int line, const char* name, PyObject*& held)
{
    frame.line(line);
    // `held` is the process-wide field itself. It stays null when the import fails, so the next
    // run tries again; once set, the reference is kept.
    if (!held) held = PyImport_ImportModule(name);
    if (!held || bind(dict, name, held) < 0) return frame.fail_status();
    return 0;
}

// The file name of `object` for the ImportError of a failed from-import.
Ref location_of(PyObject* object)
{
    // A real module is asked for its recorded file name; anything else that __import__ returned is
    // asked for a __file__ attribute.
    Ref file = PyModule_Check(object) ? Ref::steal(PyModule_GetFilenameObject(object))
                                      : Ref::steal(PyObject_GetAttr(object, names.dunder_file));
    if (!file) {
        PyErr_Clear();
        return Ref::steal(PyUnicode_FromString("unknown location"));
    }
    return file;
}

// `from collections import Counter`: the attribute of the imported module, else the
// submodule of that name; an ImportError when neither exists.
int run_counter_import(Frame& frame, PyObject* dict)
{
    frame.line(counter_line);
    Ref name = Ref::steal(PyUnicode_FromString("collections"));
    Ref fromlist = Ref::steal(PyTuple_Pack(1, names.Counter));
    if (!name || !fromlist) return frame.fail_status();
    Ref imported = call_import(name.get(), dict, Py_None, fromlist.get());
    if (!imported) return frame.fail_status();

    Ref counter = Ref::steal(PyObject_GetAttr(imported.get(), names.Counter));
    if (!counter) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return frame.fail_status();
        PyErr_Clear();
        if (PyModule_Check(imported.get())) {
            Ref package = Ref::steal(PyModule_GetNameObject(imported.get()));
            if (!package) {
                PyErr_Clear();  // a module without a name has no submodule to look for
            }
            else {
                Ref full_name = Ref::steal(PyUnicode_FromFormat("%U.Counter", package.get()));
                Ref empty = Ref::steal(PyTuple_New(0));
                if (!full_name || !empty) return frame.fail_status();
                // The submodule's import is a statement step like any other: what it raises
                // reaches the importer as it was raised.
                if (!call_import(full_name.get(), dict, dict, empty.get())) return frame.fail_status();
                counter = Ref::steal(PyImport_GetModule(full_name.get()));
                if (!counter && PyErr_Occurred()) return frame.fail_status();
            }
        }
    }
    if (!counter) {
        Ref module_name = Ref::steal(PyObject_GetAttr(imported.get(), names.dunder_name));
        if (!module_name) {
            PyErr_Clear();
            module_name = Ref::steal(PyUnicode_FromString("<unknown module name>"));
        }
        Ref location = location_of(imported.get());
        if (module_name && location) {
            PyErr_Format(PyExc_ImportError, "cannot import name %R from %R (%S)", names.Counter,
                         module_name.get(), location.get());
        }
        return frame.fail_status();
    }
    if (bind(dict, "Counter", counter.get()) < 0) return frame.fail_status();
    return 0;
}

// Takes the module's entry out of sys.modules, keeping the pending exception; errors of
// the removal itself (the entry already gone, say) are discarded.
void forget_module(PyObject* dict)
{
    // The pending exception is set aside because the dictionary calls below must not run with one
    // set, and their own errors are cleared without touching it.
    PyObject* pending = PyErr_GetRaisedException();
    PyObject* found = nullptr;
    PyDict_GetItemRef(dict, names.dunder_name, &found);
    Ref name = Ref::steal(found);
    // The key is the module's present __name__, not the name recorded on the first run. When the
    // name is missing, nothing is removed.
    if (name && PyObject_DelItem(PyImport_GetModuleDict(), name.get()) < 0) PyErr_Clear();
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

// Runs the statements in source order, 1 to 13 and then the class at 15, and stops at the first
// failure. Names bound before it stay in the dictionary. The os import also fills the field that
// host_os and host_os_path read.
int run_statements(Frame& frame, PyObject* dict, PyObject* module)
{
    for (const auto& statement : imports_before_sys) {
        if (run_import(frame, dict, statement) < 0) return -1;
    }
    if (run_host_import(frame, dict, sys_line, "sys", process.sys_module) < 0) return -1;
    for (const auto& statement : imports_after_sys) {
        if (run_import(frame, dict, statement) < 0) return -1;
    }
    if (run_counter_import(frame, dict) < 0) return -1;
    for (const auto& statement : imports_after_counter) {
        if (run_import(frame, dict, statement) < 0) return -1;
    }
    if (run_host_import(frame, dict, os_line, "os", process.os_module) < 0) return -1;

    frame.line(class_line);
    Ref tolvane_class = Ref::steal(signer::make_tolvane_class(dict, module));
    // The class is bound under the same interned name that lookup_Tolvane resolves, so later
    // lookups find this run's class.
    if (!tolvane_class || PyDict_SetItem(dict, names.tolvane_class_name, tolvane_class.get()) < 0) {
        return frame.fail_status();
    }
    return 0;
}

struct ModuleFunction {
    Code code;
    host::Body body;
    // True gives the function the shared one-element defaults tuple, so its last parameter may be
    // omitted.
    bool has_filename_default;
};

constexpr ModuleFunction module_functions[] = {
    {Code::call_back_qel3d, callbacks::call_back_qel3d_body, false},
    {Code::call_back_retarget, callbacks::call_back_retarget_body, false},
    {Code::call_back_trainsim, callbacks::call_back_trainsim_body, false},
    {Code::call_back_lefttime, callbacks::call_back_lefttime_body, false},
    {Code::save_last_id, callbacks::save_last_id_body, true},
    {Code::load_last_id, callbacks::load_last_id_body, true},
};

int bind_module_functions(PyObject* dict, PyObject* module)
{
    Ref defaults = Ref::steal(PyTuple_Pack(1, names.default_last_id_file));
    if (!defaults) return -1;
    for (const ModuleFunction& entry : module_functions) {
        // New function objects are made on every run, tied to this run's dictionary, while the
        // code behind them is shared.
        Ref function = Ref::steal(host::new_function(entry.code, entry.body, dict,
                                                     entry.has_filename_default ? defaults.get() : nullptr, module));
        if (!function || PyDict_SetItem(dict, host::code_name(entry.code), function.get()) < 0) return -1;
    }
    return 0;
}

// The directory that holds the loaded extension file, or nullptr when it is unknown.
Ref extension_directory(PyObject* module)
{
    Ref path = Ref::steal(PyModule_GetFilenameObject(module));
    if (!path) {
        PyErr_Clear();
        return {};
    }
    // Searches from the right: in "/a/lib/x.so" the last slash is at 6, and the substring from 0
    // to 6 is "/a/lib".
    const Py_ssize_t slash = PyUnicode_FindChar(path.get(), '/', 0, PyUnicode_GET_LENGTH(path.get()), -1);
    // Covers both -1, no slash, and -2, a failed search with an exception set; either way the
    // directory becomes ".".
    if (slash < 0) {
        PyErr_Clear();
        return Ref::steal(PyUnicode_FromString("."));
    }
    return Ref::steal(PyUnicode_Substring(path.get(), 0, slash));
}

// Steps 2 to 5: first-run work and the module attributes.
int prepare_module(PyObject* module, PyObject* dict)
{
    PyObject* found = nullptr;
    // A missing __name__ is no error: `found` stays null and the steps that need a name are
    // skipped.
    if (PyDict_GetItemRef(dict, names.dunder_name, &found) < 0) return -1;
    Ref owned_name = Ref::steal(found);
    PyObject* name = owned_name.get();
    if (!first_run_done) {
        if (name && PyUnicode_Check(name)) {
            const char* utf8 = PyUnicode_AsUTF8(name);
            if (!utf8) return -1;
            // Copied because the UTF-8 buffer belongs to the string object, which may die before
            // the definition does.
            recorded_name = new std::string(utf8);
        }
        // May be empty when the file is unknown, in which case make_code_objects receives nullptr.
        Ref directory = extension_directory(module);
        if (host::make_code_objects(directory.get()) < 0) return -1;
        first_run_done = true;
    }
    if (name && PyUnicode_Check(name)) {
        // Finds the last dot: "a.b.c" gives 3, so __package__ becomes "a.b". Without a dot,
        // __package__ is left as it was.
        const Py_ssize_t dot = PyUnicode_FindChar(name, '.', 0, PyUnicode_GET_LENGTH(name), -1);
        if (dot == -2) return -1;
        if (dot >= 0) {
            Ref package = Ref::steal(PyUnicode_Substring(name, 0, dot));
            if (!package || PyDict_SetItem(dict, names.dunder_package, package.get()) < 0) return -1;
        }
    }
    // An existing __builtins__ entry is kept; otherwise the dictionary is stored, not the module
    // object.
    const int has_builtins = PyDict_Contains(dict, names.dunder_builtins);
    if (has_builtins < 0) return -1;
    if (!has_builtins && PyDict_SetItem(dict, names.dunder_builtins, process.builtins_dict) < 0) return -1;
    return PyDict_SetItem(dict, names.dunder_doc, Py_None);
}

}  // namespace

// Until a first run has recorded a name this is the plain one; afterwards it is the __name__ which
// that run saw, including any package prefix.
const char* definition_name() { return recorded_name ? recorded_name->c_str() : "tolvane"; }

int run_module_body(PyObject* module)
{
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    // Comes first so that globals already resolve in this module's dictionary when the imports
    // below run other code.
    if (set_current_module(module) < 0) return -1;
    if (prepare_module(module, dict) < 0) return -1;
    {
        // The inner scope ends the frame's life before the functions are bound.
        Frame frame(Code::module_body, dict);
        if (!frame.ok()) return -1;
        // Only a failed statement removes the sys.modules entry here; failures in the other steps
        // return with it untouched.
        if (run_statements(frame, dict, module) < 0) {
            frame.pop();
            forget_module(dict);
            return -1;
        }
    }
    return bind_module_functions(dict, module);
}

}  // namespace tolvane::module
