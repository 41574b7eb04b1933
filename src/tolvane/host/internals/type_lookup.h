#pragma once
// An attribute of a type along its method resolution order, the instance never consulted:
// what the host's own special-method lookup uses, and the type's version tag, under which the
// host's own method cache keeps such lookups. CPython 3.13 has no public function for the
// lookup (_PyType_Lookup is declared in cpython/object.h), and tp_version_tag is documented
// as for internal use only; checked against 3.13.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

namespace tolvane::host::internals {

// Borrowed, or nullptr with no exception set when no type on the MRO has the attribute.
inline PyObject* find_on_type(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }

// The type's version tag: 0 while it has none; the host gives the type a new one, never used
// before, after any change to the type or one of its bases, and always through
// PyUnstable_Type_AssignVersionTag.
inline unsigned int type_version(PyTypeObject* type) { return type->tp_version_tag; }

}  // namespace tolvane::host::internals
