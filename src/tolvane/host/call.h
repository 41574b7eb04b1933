#pragma once
// The one way the module's code calls into the host: call a callable, call a method by its
// interned name, get an attribute. Each returns an owned Ref, empty with an exception set on
// failure. Arguments travel in a stack array through the vectorcall protocol, with a free
// slot in front (PY_VECTORCALL_ARGUMENTS_OFFSET) so a bound method can prepend its self
// without copying. Every call of the module goes through here: a change made here reaches
// all of them.
#include <Python.h>

#include <concepts>
#include <cstddef>

#include "host/ref.h"

namespace tolvane::host {

template <typename T>
concept Argument = std::same_as<T, PyObject*>;

// callable(args...)
template <Argument... Args>
inline Ref call(PyObject* callable, Args... args)
{
    PyObject* argv[] = {nullptr, args...};
    return Ref::steal(PyObject_Vectorcall(callable, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                          nullptr));
}

// callable(positional..., name=value, ...): the last len(keyword_names) arguments are passed under
// the names of `keyword_names`, a tuple of interned names.
template <Argument... Args>
inline Ref call_with_keywords(PyObject* callable, PyObject* keyword_names, Args... args)
{
    PyObject* argv[] = {nullptr, args...};
    const auto positional = sizeof...(Args) - static_cast<std::size_t>(PyTuple_GET_SIZE(keyword_names));
    return Ref::steal(PyObject_Vectorcall(callable, argv + 1, positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                          keyword_names));
}

// self.name(args...), looked up and called in one step, as the host's method call does.
template <Argument... Args>
inline Ref call_method(PyObject* self, PyObject* name, Args... args)
{
    PyObject* argv[] = {nullptr, self, args...};
    const std::size_t nargs = sizeof...(Args) + 1;
    return Ref::steal(PyObject_VectorcallMethod(name, argv + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// object.name
inline Ref get_attr(PyObject* object, PyObject* name) { return Ref::steal(PyObject_GetAttr(object, name)); }

// object.name where the object may lack it: `value` is set to the attribute, or emptied when
// there is none (an AttributeError, which is cleared). 0, or -1 with another exception set.
inline int get_optional_attr(PyObject* object, PyObject* name, Ref& value)
{
    PyObject* found = nullptr;
    const int status = PyObject_GetOptionalAttr(object, name, &found);
    value = Ref::steal(found);
    return status < 0 ? -1 : 0;
}

}  // namespace tolvane::host
