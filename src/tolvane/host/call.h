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

#include "host/attribute_cache.h"
#include "host/ref.h"

namespace tolvane::host {

template <typename T>
concept Argument = std::same_as<T, PyObject*>;

namespace detail {

// What PyObject_Vectorcall does, without fetching the thread state and without re-checking
// the result of a callee that keeps the protocol, as the interpreter's own calls of built-ins
// do; a callee that fails without an exception still gets the host's SystemError.
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames)
{
    PyTypeObject* type = Py_TYPE(callable);
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL)) {
        vectorcallfunc function =
            *reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(callable) + type->tp_vectorcall_offset);
        if (function) {
            PyObject* result = function(callable, args, nargsf, kwnames);
            if (!result && !PyErr_Occurred()) {
                PyErr_Format(PyExc_SystemError, "%R returned NULL without setting an exception", callable);
            }
            return result;
        }
    }
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}

}  // namespace detail

// object.name
inline Ref get_attr(PyObject* object, PyObject* name)
{
    if (PyModule_CheckExact(object)) return Ref::steal(cache::module_attribute(object, name));
    return Ref::steal(PyObject_GetAttr(object, name));
}

// callable(args...)
template <Argument... Args>
inline Ref call(PyObject* callable, Args... args)
{
    PyObject* argv[] = {nullptr, args...};
    return Ref::steal(detail::vectorcall(callable, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                         nullptr));
}

// callable(positional..., name=value, ...): the last len(keyword_names) arguments are passed under
// the names of `keyword_names`, a tuple of interned names.
template <Argument... Args>
inline Ref call_with_keywords(PyObject* callable, PyObject* keyword_names, Args... args)
{
    PyObject* argv[] = {nullptr, args...};
    const auto positional = sizeof...(Args) - static_cast<std::size_t>(PyTuple_GET_SIZE(keyword_names));
    return Ref::steal(detail::vectorcall(callable, argv + 1, positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                         keyword_names));
}

// self.name(args...), looked up and called in one step, as the host's method call does.
template <Argument... Args>
inline Ref call_method(PyObject* self, PyObject* name, Args... args)
{
    // The host's method call on a module is an attribute lookup and a call of what it found.
    if (PyModule_CheckExact(self)) {
        Ref function = get_attr(self, name);
        return function ? call(function.get(), args...) : Ref();
    }
    PyObject* argv[] = {nullptr, self, args...};
    constexpr std::size_t nargsf = (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    if (PyObject* method = cache::type_method(self, name)) {
        // Held for the call, as the interpreter holds it on its stack: the call may change the type.
        Ref held = Ref::borrow(method);
        return Ref::steal(detail::vectorcall(method, argv + 1, nargsf, nullptr));
    }
    return Ref::steal(PyObject_VectorcallMethod(name, argv + 1, nargsf, nullptr));
}

// object.name, looked up now and called later, as the interpreter's method lookup keeps it: a
// function to be called with `self` first, or (self empty) the attribute itself.
struct Method {
    Ref callable;
    Ref self;
    explicit operator bool() const { return static_cast<bool>(callable); }
};

inline Method get_method(PyObject* object, PyObject* name)
{
    if (PyObject* method = cache::type_method(object, name)) return {Ref::borrow(method), Ref::borrow(object)};
    return {get_attr(object, name), Ref()};
}

// method(args...)
template <Argument... Args>
inline Ref call(const Method& method, Args... args)
{
    if (!method.self) return call(method.callable.get(), args...);
    PyObject* argv[] = {nullptr, method.self.get(), args...};
    return Ref::steal(detail::vectorcall(method.callable.get(), argv + 1,
                                         (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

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
