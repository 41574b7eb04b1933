#pragma once
// Reading an instance's own attributes the way the host's method lookup does, from the values
// kept inline in the object (instance_dict.cpp).
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

namespace tolvane::host::internals {

// Whether `object`, whose type keeps a managed attribute dictionary, certainly has no attribute
// `name` (an exact str) of its own: its attributes are still kept inline and none of them is
// under that name. False when it has one, or when only the generic lookup can tell.
bool lacks_own_attribute(PyObject* object, PyObject* name);

}  // namespace tolvane::host::internals
