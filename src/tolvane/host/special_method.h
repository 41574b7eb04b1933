#pragma once
// Special-method lookup, as the host's with statement does it: on the type, along its
// method resolution order, never on the instance; a descriptor is bound to the object.
#include <Python.h>

#include "host/ref.h"

namespace tolvane::host {

// The bound special method `name` of `obj`; an empty Ref with no exception set when the
// type has no such attribute, or an empty Ref with an exception set when binding failed.
Ref lookup_special(PyObject* obj, PyObject* name);

}  // namespace tolvane::host
