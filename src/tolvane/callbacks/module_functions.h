#pragma once
// The six module functions, made anew and bound at every run of the module body.
#include <Python.h>

namespace tolvane::callbacks {

// Makes the four reporters, then save_last_id and load_last_id, and binds each in
// `module_dict` under its name right after making it; `module` is the module object whose
// run makes them. -1 with an exception set.
int bind_module_functions(PyObject* module_dict, PyObject* module);

}  // namespace tolvane::callbacks
