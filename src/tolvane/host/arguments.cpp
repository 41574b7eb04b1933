#include "host/arguments.h"

#include "host/call.h"
#include "host/ref.h"
#include "host/runtime.h"

namespace tolvane::host {

namespace {

// Index of the parameter named `keyword`, or -1. Interned names usually match by pointer.
Py_ssize_t parameter_index(PyObject* parameters, Py_ssize_t count, PyObject* keyword)
{
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyTuple_GET_ITEM(parameters, i) == keyword) return i;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyUnicode_Compare(PyTuple_GET_ITEM(parameters, i), keyword) == 0) return i;
    }
    return -1;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
Ref quoted_list(PyObject* const* items, Py_ssize_t count)
{
    // The first item is read unconditionally, so count must be at least 1.
    Ref text = Ref::steal(PyUnicode_FromFormat("'%U'", items[0]));
    for (Py_ssize_t i = 1; text && i < count; ++i) {
        const char* separator = count == 2 ? " and " : i == count - 1 ? ", and " : ", ";
        text = Ref::steal(PyUnicode_FromFormat("%U%s'%U'", text.get(), separator, items[i]));
    }
    return text;
}

int missing_arguments(PyObject* function, PyObject* const* missing, Py_ssize_t count)
{
    Ref listed = quoted_list(missing, count);
    if (!listed) return -1;
    Ref qualname = get_attr(function, names.dunder_qualname);
    if (!qualname) return -1;
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U",
                 qualname.get(), count, count == 1 ? "" : "s", listed.get());
    return -1;
}

int too_many_positional(PyObject* function, Py_ssize_t argcount, Py_ssize_t ndefaults,
                        Py_ssize_t given)
{
    Ref qualname = get_attr(function, names.dunder_qualname);
    if (!qualname) return -1;
    const char* plural = argcount == 1 ? "" : "s";
    if (ndefaults > 0) {
        const Py_ssize_t at_least = argcount > ndefaults ? argcount - ndefaults : 0;
        PyErr_Format(PyExc_TypeError,
                     "%U() takes from %zd to %zd positional argument%s but %zd%s were given",
                     qualname.get(), at_least, argcount, plural, given, "");
    }
    else {
        PyErr_Format(PyExc_TypeError, "%U() takes %zd positional argument%s but %zd%s were given",
                     qualname.get(), argcount, plural, given, "");
    }
    return -1;
}

// "<qualname>() <message>" with the keyword, as a TypeError.
int keyword_error(PyObject* function, const char* message, PyObject* keyword)
{
    Ref qualname = get_attr(function, names.dunder_qualname);
    if (!qualname) return -1;
    PyErr_Format(PyExc_TypeError, "%U() %s '%S'", qualname.get(), message, keyword);
    return -1;
}

}  // namespace

int bind_arguments(PyObject* function, const Code& code, PyObject* defaults,
                   PyObject* const* args, size_t nargsf, PyObject* kwnames, PyObject** bound)
{
    const Py_ssize_t argcount = code.argcount;
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    PyObject* parameters = code.parameter_names;
    for (Py_ssize_t i = 0; i < argcount; ++i) bound[i] = i < given ? args[i] : nullptr;

    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            const Py_ssize_t index = parameter_index(parameters, argcount, keyword);
            if (index < 0) return keyword_error(function, "got an unexpected keyword argument", keyword);
            if (bound[index]) return keyword_error(function, "got multiple values for argument", keyword);
            bound[index] = args[given + k];
        }
    }

    const Py_ssize_t ndefaults = defaults && PyTuple_Check(defaults) ? PyTuple_GET_SIZE(defaults) : 0;
    if (given > argcount) return too_many_positional(function, argcount, ndefaults, given);

    // A default serves parameter p when p is among the last ndefaults parameters.
    const Py_ssize_t first_default = argcount - ndefaults;
    PyObject* missing[max_parameters];
    Py_ssize_t nmissing = 0;
    for (Py_ssize_t i = 0; i < argcount; ++i) {
        if (bound[i]) continue;
        if (i >= first_default) {
            bound[i] = PyTuple_GET_ITEM(defaults, i - first_default);
        }
        else {
            missing[nmissing++] = PyTuple_GET_ITEM(parameters, i);
        }
    }
    if (nmissing) return missing_arguments(function, missing, nmissing);
    return 0;
}

}  // namespace tolvane::host
