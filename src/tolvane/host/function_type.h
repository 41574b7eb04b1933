#pragma once
// The module's function objects: instances of a type derived from the host's function
// type, so they bind as methods, report through inspect and pickle like functions, and are
// called through a vectorcall of their own that binds the arguments and runs the body in
// the function's own frame.
#include <Python.h>

#include "host/code_objects.h"
#include "host/frame.h"

namespace tolvane::host {

// A function body. `args` holds the bound parameters, in order, as many as the code object
// counts (borrowed; defaults already applied). Returns a new reference, or nullptr with an
// exception set whose traceback already has this frame's entry (through frame.fail()).
using Body = PyObject* (*)(Frame& frame, PyObject* const* args);

// Readies the function type; -1 with an exception set. Safe to call again.
int ready_function_type();

// A new function object for `which`, with `globals` (the module dictionary), the
// defaults tuple (or nullptr), and a reference to `module`, the module object whose run
// creates it. nullptr with an exception set.
PyObject* new_function(Code which, Body body, PyObject* globals, PyObject* defaults, PyObject* module);

}  // namespace tolvane::host
