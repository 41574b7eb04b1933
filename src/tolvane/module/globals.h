#pragma once
// Module-global resolution: the current module's dictionary first, then the host's
// builtins dictionary, nothing else. Each resolver returns a borrowed object that the
// caller uses at once, or nullptr with no exception set when the name is bound nowhere.
#include <Python.h>

#include "host/ref.h"

namespace tolvane::module {

PyObject* lookup_hashlib();
PyObject* lookup_base64();
PyObject* lookup_requests();
PyObject* lookup_time();
PyObject* lookup_pickle();
PyObject* lookup_Tolvane();
PyObject* lookup_json();
// The names read at one place each.
PyObject* lookup_hmac();
PyObject* lookup_urllib();
PyObject* lookup_module_name();  // __name__

// Raises the host's NameError "name '<name>' is not defined" and returns nullptr.
PyObject* raise_name_error(PyObject* name);

// The resolver and the error in one: a new reference (so a callee that rebinds the global
// cannot free the object under us), or an empty Ref with NameError set.
// `name` is the interned text of the global (host::names.json, ...).
host::Ref resolve_or_raise(PyObject* (*resolver)(), PyObject* name);

// Makes `module` the current module (step 1 of every run of the module body).
int set_current_module(PyObject* module);

}  // namespace tolvane::module
