#pragma once
// The module's function objects: instances of a type derived from the host's function
// type, so they bind as methods, report through inspect and pickle like functions, and are
// called through a vectorcall of their own that binds the arguments and runs the body in
// the function's own frame.
#include <Python.h>

#include "host/code_objects.h"

namespace tolvane::host {

// Readies the function type; -1 with an exception set.
int ready_function_type();

// A new function object made from `code` (which must have a body), with `globals` (the
// module dictionary), the defaults tuple (or nullptr), and a reference to `module`, the
// module object whose run creates it. nullptr with an exception set.
PyObject* new_function(const Code& code, PyObject* globals, PyObject* defaults, PyObject* module);

}  // namespace tolvane::host
