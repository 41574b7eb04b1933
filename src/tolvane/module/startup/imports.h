#pragma once
// The module body's import statements, each run in the module frame at its own line: the
// plain imports through the built-in __import__, the two through the host's import by name,
// and `from collections import Counter`.
#include <Python.h>

#include "host/frame.h"

namespace tolvane::startup {

// An import statement that calls the built-in __import__.
struct ImportStatement {
    int line;
    const char* module;  // the name passed to __import__
    const char* binds;   // the module global bound to the result
};

// Each binds its result in `dict` (the module dictionary) and returns 0, or -1 with the
// exception pending and the frame's entry at the statement's line added.
int run_import(host::Frame& frame, PyObject* dict, const ImportStatement& statement);
// `import sys` / `import os`: the module imported once per process; later runs bind the
// same object.
int run_sys_import(host::Frame& frame, PyObject* dict, int line);
int run_os_import(host::Frame& frame, PyObject* dict, int line);
// `from collections import Counter`.
int run_counter_import(host::Frame& frame, PyObject* dict, int line);

}  // namespace tolvane::startup
