#include "module/startup/imports.h"

#include "host/call.h"
#include "host/ref.h"
#include "host/runtime.h"
#include "module/globals/builtins.h"
#include "module/globals/host_modules.h"
#include "module/startup/state.h"

namespace tolvane::startup {

using host::Frame;
using host::Ref;

namespace {

// __import__(name, globals, locals, fromlist, level), through whatever builtins holds now.
Ref call_import(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist)
{
    Ref importer = module::builtin_import();
    Ref level = Ref::steal(PyLong_FromLong(0));
    if (!level) return {};
    return host::call(importer.get(), name, globals, locals, fromlist, level.get());
}

int bind(PyObject* dict, const char* name, PyObject* value)
{
    return PyDict_SetItemString(dict, name, value);
}

int run_host_import(Frame& frame, PyObject* dict, int line, const char* name, PyObject* (*import)())
{
    frame.line(line);
    PyObject* held = import();  // borrowed
    if (!held || bind(dict, name, held) < 0) return frame.fail_status();
    return 0;
}

// The file name of `object` for the ImportError of a failed from-import.
Ref location_of(PyObject* object)
{
    Ref file = PyModule_Check(object) ? Ref::steal(PyModule_GetFilenameObject(object))
                                      : host::get_attr(object, host::names.dunder_file);
    if (!file) {
        PyErr_Clear();
        return Ref::steal(PyUnicode_FromString("unknown location"));
    }
    return file;
}

}  // namespace

int run_import(Frame& frame, PyObject* dict, const ImportStatement& statement)
{
    frame.line(statement.line);
    Ref name = Ref::steal(PyUnicode_FromString(statement.module));
    if (!name) return frame.fail_status();
    Ref result = call_import(name.get(), dict, Py_None, Py_None);
    if (!result || bind(dict, statement.binds, result.get()) < 0) return frame.fail_status();
    return 0;
}

int run_sys_import(Frame& frame, PyObject* dict, int line)
{
    return run_host_import(frame, dict, line, "sys", module::import_sys);
}

int run_os_import(Frame& frame, PyObject* dict, int line)
{
    return run_host_import(frame, dict, line, "os", module::import_os);
}

// The attribute of the imported module, else the submodule of that name; an ImportError
// when neither exists.
int run_counter_import(Frame& frame, PyObject* dict, int line)
{
    frame.line(line);
    Ref name = Ref::steal(PyUnicode_FromString("collections"));
    Ref fromlist = Ref::steal(PyTuple_Pack(1, names.Counter));
    if (!name || !fromlist) return frame.fail_status();
    Ref imported = call_import(name.get(), dict, Py_None, fromlist.get());
    if (!imported) return frame.fail_status();

    Ref counter = host::get_attr(imported.get(), names.Counter);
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
        Ref module_name = host::get_attr(imported.get(), host::names.dunder_name);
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

}  // namespace tolvane::startup
