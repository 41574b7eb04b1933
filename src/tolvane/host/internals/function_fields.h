#pragma once
// The fields of the module's function objects that the runtime reads on every call. The
// public getters (PyFunction_GetCode, PyFunction_GetDefaults) refuse the module's function
// type, a subtype of the host's (PyFunction_Check is an exact type test), and reading the
// attribute __code__ raises an audit event each time; the fields of PyFunctionObject
// (cpython/funcobject.h) are not documented. Checked against 3.13.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

namespace tolvane::host::internals {

// Both borrowed; `function` is a function object (of the host's type or a subtype).
inline PyObject* function_code(PyObject* function)
{
    return reinterpret_cast<PyFunctionObject*>(function)->func_code;
}
inline PyObject* function_defaults(PyObject* function)
{
    return reinterpret_cast<PyFunctionObject*>(function)->func_defaults;
}

}  // namespace tolvane::host::internals
