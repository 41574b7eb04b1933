#include "host/function_type.h"

#include <array>
#include <cstddef>
#include <new>
#include <unordered_map>
#include <utility>

#include "host/arguments.h"
#include "host/ref.h"

namespace tolvane::host {

namespace {

Body bodies[code_count] = {};

// The host's own vectorcall for functions, taken from the first function made: a function
// whose __code__ was replaced by its user runs that code as any function would.
vectorcallfunc host_vectorcall = nullptr;

// Each function object keeps the module object whose run created it alive. The host's
// function layout has no room for it, so the references live here, visited and cleared
// with the function by the garbage collector.
std::unordered_map<PyObject*, PyObject*>& creating_modules()
{
    static std::unordered_map<PyObject*, PyObject*> modules;
    return modules;
}

PyObject* take_creating_module(PyObject* function)
{
    auto& modules = creating_modules();
    auto found = modules.find(function);
    if (found == modules.end()) return nullptr;
    PyObject* module = found->second;
    modules.erase(found);
    return module;
}

PyObject* run_body(Code which, PyObject* function, PyObject* const* args, size_t nargsf,
                   PyObject* kwnames)
{
    auto* func = reinterpret_cast<PyFunctionObject*>(function);
    PyCodeObject* code = code_object(which);
    if (reinterpret_cast<PyCodeObject*>(func->func_code) != code) {
        return host_vectorcall(function, args, nargsf, kwnames);
    }
    // Held for the call: a callee may replace __defaults__ while the body uses a default.
    Ref defaults = Ref::borrow(func->func_defaults);
    PyObject* bound[max_parameters];
    if (bind_arguments(func->func_qualname, code, defaults.get(), args, nargsf, kwnames, bound) < 0) {
        return nullptr;
    }
    if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
    PyObject* result = nullptr;
    try {
        Frame frame(function, bound);
        if (frame.ok()) result = bodies[static_cast<std::size_t>(which)](frame, bound);
    }
    catch (const std::bad_alloc&) {
        Py_CLEAR(result);
        PyErr_NoMemory();
    }
    Py_LeaveRecursiveCall();
    return result;
}

template <Code which>
PyObject* function_vectorcall(PyObject* function, PyObject* const* args, size_t nargsf, PyObject* kwnames)
{
    return run_body(which, function, args, nargsf, kwnames);
}

template <std::size_t... index>
constexpr auto make_vectorcalls(std::index_sequence<index...>)
{
    return std::array<vectorcallfunc, sizeof...(index)>{function_vectorcall<static_cast<Code>(index)>...};
}

constexpr auto vectorcalls = make_vectorcalls(std::make_index_sequence<code_count>{});

int function_traverse(PyObject* self, visitproc visit, void* arg)
{
    auto& modules = creating_modules();
    if (auto found = modules.find(self); found != modules.end()) Py_VISIT(found->second);
    return PyFunction_Type.tp_traverse(self, visit, arg);
}

int function_clear(PyObject* self)
{
    Py_XDECREF(take_creating_module(self));
    return PyFunction_Type.tp_clear(self);
}

void function_dealloc(PyObject* self)
{
    PyObject* module = take_creating_module(self);
    PyFunction_Type.tp_dealloc(self);
    // Last: freeing the module may free the dictionary that held this function.
    Py_XDECREF(module);
}

// Pickled by qualified name, as the host pickles its own functions.
PyObject* function_reduce(PyObject* self, PyObject*)
{
    return Py_NewRef(reinterpret_cast<PyFunctionObject*>(self)->func_qualname);
}

PyMethodDef function_methods[] = {
    {.ml_name = "__reduce__", .ml_meth = function_reduce, .ml_flags = METH_NOARGS, .ml_doc = nullptr},
    {.ml_name = nullptr, .ml_meth = nullptr, .ml_flags = 0, .ml_doc = nullptr},
};

// PyVarObject_HEAD_INIT gives what every static type starts with: an immortal object whose
// type PyType_Ready fills in. The macro brings its own trailing comma. The slots left out are
// zero, as the language gives them; GCC 12 warns about each of them all the same (its bug
// 96868), so the warning is off for this one definition.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject function_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tolvane.function",
    .tp_basicsize = sizeof(PyFunctionObject),
    .tp_dealloc = function_dealloc,
    .tp_vectorcall_offset = offsetof(PyFunctionObject, vectorcall),
    .tp_call = PyVectorcall_Call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = function_traverse,
    .tp_clear = function_clear,
    .tp_methods = function_methods,
    .tp_base = &PyFunction_Type,
};
#pragma GCC diagnostic pop

}  // namespace

int ready_function_type()
{
    if (function_type.tp_flags & Py_TPFLAGS_READY) return 0;
    return PyType_Ready(&function_type);
}

PyObject* new_function(Code which, Body body, PyObject* globals, PyObject* defaults, PyObject* module)
{
    PyCodeObject* code = code_object(which);
    Ref function = Ref::steal(PyFunction_NewWithQualName(reinterpret_cast<PyObject*>(code), globals, code->co_qualname));
    if (!function) return nullptr;
    if (defaults && PyFunction_SetDefaults(function.get(), defaults) < 0) return nullptr;
    auto* func = reinterpret_cast<PyFunctionObject*>(function.get());
    if (!host_vectorcall) host_vectorcall = func->vectorcall;
    bodies[static_cast<std::size_t>(which)] = body;
    try {
        creating_modules().emplace(function.get(), Py_NewRef(module));
    }
    catch (const std::bad_alloc&) {
        Py_DECREF(module);
        PyErr_NoMemory();
        return nullptr;
    }
    // Same layout as the host's function, so the object can take the derived type in place.
    Py_SET_TYPE(function.get(), &function_type);
    PyFunction_SetVectorcall(func, vectorcalls[static_cast<std::size_t>(which)]);
    return function.release();
}

}  // namespace tolvane::host
