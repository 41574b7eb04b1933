/*
 * Finalizes the interpreter and exits with status 1 after printing the error.
 */
#include "host/fatal.h"

#include <Python.h>

namespace tolvane::host {

void exit_for_missing_builtin()
{
    PyErr_PrintEx(0);
    Py_Exit(1);
}

}  // namespace tolvane::host
