#pragma once
// Every process-wide reference the module keeps, in one place. They are written only with
// the interpreter lock held and live until the process ends.
#include <Python.h>

#include "host/code_objects.h"

namespace tolvane::host {

struct ProcessState {
    // The module object on which the module body last began to run, and its dictionary:
    // every function, whichever run made it, resolves its globals there.
    PyObject* current_module = nullptr;
    PyObject* current_dict = nullptr;
    // The host's builtins module and its dictionary, taken at the first start-up.
    PyObject* builtins_module = nullptr;
    PyObject* builtins_dict = nullptr;
    // The host's sys and os modules and os.path, imported once.
    PyObject* sys_module = nullptr;
    PyObject* os_module = nullptr;
    PyObject* os_path = nullptr;
    // The built-in format, held from its first use.
    PyObject* format = nullptr;
    // The interpreter that first ran the module body; the state above belongs to it.
    PyInterpreterState* interpreter = nullptr;
    PyCodeObject* codes[code_count] = {};
};

extern ProcessState process;

}  // namespace tolvane::host
