#pragma once
// The module body: imports, the class statement and the six module functions, run by the
// execution slot on the module object the host made.
#include <Python.h>

#include "host/code_objects.h"

namespace tolvane::startup {

// The module body's code: "<module tolvane>", its statements on lines 1 to 15.
extern const host::CodeDescription module_body_code;

// 0, or -1 with the exception of the failing statement pending (the module's entry is then
// already gone from sys.modules). The process must be ready (state.h).
int run_module_body(PyObject* module);

}  // namespace tolvane::startup
