/*
 * Turns the arguments of one vectorcall into an array with one borrowed value per parameter. The
 * positional values are copied first, then each keyword value goes to the slot its name selects,
 * and the slots still null are filled from the defaults. A null slot means "not given yet"
 * throughout, which is how both duplicates and missing arguments are found. The helpers that raise
 * a TypeError return -1, so their result can be returned directly.
 */
#include "host/arguments.h"

#include "host/code_objects.h"
#include "host/ref.h"

namespace tolvane::host {

namespace {

// Index of the parameter named `keyword`, or -1. Interned names usually match by pointer.
Py_ssize_t parameter_index(PyObject* names, Py_ssize_t count, PyObject* keyword)
{
    // `count` is the parameter count, so the locals that follow the parameters in the same tuple
    // can't match a keyword.
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyTuple_GET_ITEM(names, i) == keyword) return i;
    }
    // Needed for a keyword that is equal in text but a different object, such as one built at run
    // time.
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyUnicode_Compare(PyTuple_GET_ITEM(names, i), keyword) == 0) return i;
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

int missing_arguments(PyObject* qualname, PyObject* const* missing, Py_ssize_t count)
{
    Ref listed = quoted_list(missing, count);
    // Here the exception from building the list stays pending in place of the TypeError.
    if (!listed) return -1;
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U",
                 qualname, count, count == 1 ? "" : "s", listed.get());
    return -1;
}

int too_many_positional(PyObject* qualname, Py_ssize_t argcount, Py_ssize_t ndefaults,
                        Py_ssize_t given)
{
    const char* plural = argcount == 1 ? "" : "s";
    if (ndefaults > 0) {
        // With argcount 3, ndefaults 1 and 4 given, this reads "takes from 2 to 3 positional
        // arguments but 4 were given". A defaults tuple longer than the parameter list gives 0,
        // not a negative minimum.
        const Py_ssize_t at_least = argcount > ndefaults ? argcount - ndefaults : 0;
        PyErr_Format(PyExc_TypeError,
                     "%U() takes from %zd to %zd positional argument%s but %zd%s were given",
                     qualname, at_least, argcount, plural, given, "");
    }
    else {
        PyErr_Format(PyExc_TypeError, "%U() takes %zd positional argument%s but %zd%s were given",
                     qualname, argcount, plural, given, "");
    }
    return -1;
}

}  // namespace

int bind_arguments(PyObject* qualname, PyCodeObject* code, PyObject* defaults,
                   PyObject* const* args, size_t nargsf, PyObject* kwnames, PyObject** bound)
{
    const Py_ssize_t argcount = code->co_argcount;
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    PyObject* names = code->co_localsplusnames;
    // Surplus positionals are not copied, since bound has only argcount slots; they are reported
    // after the keywords.
    for (Py_ssize_t i = 0; i < argcount; ++i) bound[i] = i < given ? args[i] : nullptr;

    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            const Py_ssize_t index = parameter_index(names, argcount, keyword);
            if (index < 0) {
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                             qualname, keyword);
                return -1;
            }
            // Filled either by a positional argument or by an earlier keyword of the same name.
            if (bound[index]) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             qualname, keyword);
                return -1;
            }
            // A vectorcall stores keyword values right after all the positional ones, in kwnames
            // order.
            bound[index] = args[given + k];
        }
    }

    const Py_ssize_t ndefaults = defaults && PyTuple_Check(defaults) ? PyTuple_GET_SIZE(defaults) : 0;
    if (given > argcount) return too_many_positional(qualname, argcount, ndefaults, given);

    // A default serves parameter p when p is among the last ndefaults parameters.
    const Py_ssize_t first_default = argcount - ndefaults;
    // Large enough because code_objects.cpp asserts at compile time that no layout has more than
    // max_parameters parameters.
    PyObject* missing[max_parameters];
    Py_ssize_t nmissing = 0;
    for (Py_ssize_t i = 0; i < argcount; ++i) {
        if (bound[i]) continue;
        if (i >= first_default) {
            // With argcount 5 and ndefaults 2, first_default is 3, so parameter 4 takes
            // defaults[1]. The reference is borrowed, so the caller must keep the tuple alive
            // while it uses bound.
            bound[i] = PyTuple_GET_ITEM(defaults, i - first_default);
        }
        else {
            missing[nmissing++] = PyTuple_GET_ITEM(names, i);
        }
    }
    if (nmissing) return missing_arguments(qualname, missing, nmissing);
    return 0;
}

}  // namespace tolvane::host
