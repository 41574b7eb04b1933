#pragma once
// The host's sys and os modules and os.path: imported through the host's import by name
// (PyImport_ImportModule) the first time the process needs them, never through the
// module's namespace, and held for the process.
#include <Python.h>

namespace tolvane::module {

// `import sys` / `import os` of the module body: the module, imported at the first call and
// the same object at every later one (borrowed), or nullptr with the import's exception set.
PyObject* import_sys();
PyObject* import_os();

// The os module that the module body imported (borrowed); no function runs before it has.
PyObject* host_os();
// os.path, taken at the first call and held: borrowed, or nullptr with the exception of
// that first lookup set.
PyObject* host_os_path();

}  // namespace tolvane::module
