#pragma once
// The host's built-ins that the module calls, each reached its own fixed way and never
// through the module's namespace. A missing one ends the process: the host prints the
// pending error, if any, and exits with status 1.
#include <Python.h>

#include "host/ref.h"
#include "module/globals/resolution.h"

namespace tolvane::module {

// The dictionary of the host's builtins module, taken at the first start-up (borrowed).
PyObject* builtins_dict();

// `sorted` from the builtins dictionary, anew at each use (a new reference: the call may
// rebind it).
host::Ref builtin_sorted();
// `format`, taken from the builtins dictionary at its first use and held (borrowed).
PyObject* builtin_format();
// Whether the held format is the host's own: false until builtin_format has taken it.
inline bool held_format_is_host_format() { return resolution.format_is_host_format; }
// What the builtins module holds under `open` / `__import__` at the time of the use.
host::Ref builtin_open();
host::Ref builtin_import();

}  // namespace tolvane::module
