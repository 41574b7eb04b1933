#pragma once
// The host's built-ins that the module calls, each reached its own fixed way and never
// through the module's namespace. A missing one ends the process (host/fatal.h).
#include <Python.h>

#include "host/ref.h"

namespace tolvane::module {

// Imports builtins, sys and os once per process; -1 with an exception set.
int hold_host_modules();

// `sorted` from the builtins dictionary, anew at each use (a new reference: the call may
// rebind it).
host::Ref builtin_sorted();
// `format`, taken from the builtins dictionary at its first use and held (borrowed).
PyObject* builtin_format();
// What the builtins module holds under `open` / `__import__` at the time of the use.
host::Ref builtin_open();
host::Ref builtin_import();
// The host's os module (borrowed, held), and its attribute path, taken at the first call
// and held: borrowed, or nullptr with the exception of that first lookup set.
PyObject* host_os();
PyObject* host_os_path();

}  // namespace tolvane::module
