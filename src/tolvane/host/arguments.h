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

// Whether the arguments are already the parameters in order, as the module's callers pass
// them: all by position, or the last ones by keyword in the parameters' order (the keyword
// names are interned, as the parameter names are). Then the arguments serve as the bound array.
inline bool binds_in_place(const Code& code, size_t nargsf, PyObject* kwnames)
{
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    if (!kwnames) return given == code.argcount;
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    if (given + keywords != code.argcount) return false;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        if (PyTuple_GET_ITEM(kwnames, k) != PyTuple_GET_ITEM(code.parameter_names, given + k)) return false;
    }
    return true;
}

}  // namespace tolvane::host
