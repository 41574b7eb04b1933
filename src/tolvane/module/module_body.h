#pragma once
// The module body: imports, the class statement and the six module functions, run by the
// execution slot on the module object the host made.
#include <Python.h>

namespace tolvane::module {

// 0, or -1 with the exception of the failing statement pending (the module's entry is then
// already gone from sys.modules).
int run_module_body(PyObject* module);

// The name the init entry gives the definition: "tolvane" until the first run, then the
// __name__ the module had at that run.
const char* definition_name();

}  // namespace tolvane::module
