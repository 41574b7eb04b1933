#pragma once
// Argument binding for the module's functions: every parameter positional-or-keyword, with
// the TypeError texts the module promises (not the host's own, which add suggestions).
#include <Python.h>

#include "host/code_objects.h"

namespace tolvane::host {

// Binds a vectorcall's arguments to the parameters of `code`. `defaults` is the function's
// defaults tuple or nullptr; the messages name `function` by its __qualname__. Fills
// bound[0 .. code.argcount) with borrowed references. 0, or -1 with TypeError set.
// Errors come in the host's order: a keyword error, then too many positional arguments,
// then missing ones.
int bind_arguments(PyObject* function, const Code& code, PyObject* defaults,
                   PyObject* const* args, size_t nargsf, PyObject* kwnames, PyObject** bound);

}  // namespace tolvane::host
