// An attribute of an exact module, read the way the host's module type reads it.
#include "host/call.h"

namespace tolvane::host::detail {

PyObject* module_attribute(PyObject* module, PyObject* name)
{
    // The host's module type and object, neither of which can be changed, define attributes
    // under dunder names only; none of them is there for any other name, so such an attribute
    // is the module dictionary's entry when it has one, as the generic lookup finds it. Anything
    // else (a missing name, a module __getattr__, a dunder) takes the host's own lookup.
    if (PyUnicode_CheckExact(name) && PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) != '_') {
        PyObject* value = nullptr;
        const int found = PyDict_GetItemRef(PyModule_GetDict(module), name, &value);
        if (found != 0) return value;  // the entry, or nullptr with the lookup's exception
    }
    return PyObject_GetAttr(module, name);
}

}  // namespace tolvane::host::detail
