#pragma once
// An attribute of a type along its method resolution order, the instance never consulted:
// what the host's own special-method lookup uses. CPython 3.13 has no public function for it
// (_PyType_Lookup is declared in cpython/object.h); checked against 3.13.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

namespace tolvane::host::internals {

// Borrowed, or nullptr with no exception set when no type on the MRO has the attribute.
inline PyObject* find_on_type(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }

}  // namespace tolvane::host::internals
