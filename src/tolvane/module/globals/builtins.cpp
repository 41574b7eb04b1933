#include "module/globals/builtins.h"

#include <cstring>

#include "host/runtime.h"
#include "module/globals/resolution.h"

namespace tolvane::module {

using host::Ref;

namespace {

// The builtins dictionary's entry for `name`, or the process ends.
Ref required_builtin(PyObject* name)
{
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(resolution.builtins_dict, name, &value) <= 0) {
        PyErr_PrintEx(0);
        Py_Exit(1);
    }
    return Ref::steal(value);
}

// Whether `format` is the host's own built-in: a function of the builtins module running the
// C function that the builtins module's method table lists under that name.
bool is_host_format(PyObject* format)
{
    if (!PyCFunction_CheckExact(format) || PyCFunction_GET_SELF(format) != resolution.builtins_module) return false;
    PyModuleDef* definition = PyModule_GetDef(resolution.builtins_module);
    if (!definition) return false;
    for (PyMethodDef* def = definition->m_methods; def && def->ml_name; ++def) {
        if (std::strcmp(def->ml_name, "format") == 0) return PyCFunction_GET_FUNCTION(format) == def->ml_meth;
    }
    return false;
}

}  // namespace

PyObject* builtins_dict() { return resolution.builtins_dict; }

Ref builtin_sorted() { return required_builtin(resolution.names.sorted); }

PyObject* builtin_format()
{
    // Held from the first use on: a later change of the builtins never reaches it.
    if (!resolution.format) {
        resolution.format = required_builtin(resolution.names.format).release();
        resolution.format_is_host_format = is_host_format(resolution.format);
    }
    return resolution.format;
}

// An assignment to builtins.open / builtins.__import__ lands in this same dictionary, so a
// lookup at each use sees it from the next use on.
Ref builtin_open() { return required_builtin(resolution.names.open); }

Ref builtin_import() { return required_builtin(host::names.dunder_import); }

}  // namespace tolvane::module
