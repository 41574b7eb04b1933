#include "host/function_type.h"

#include <array>
#include <cstddef>
#include <new>
#include <utility>

#include "host/arguments.h"
#include "host/call.h"
#include "host/frame.h"
#include "host/internals/frame_stack.h"
#include "host/internals/function_fields.h"
#include "host/ref.h"
#include "host/runtime.h"

namespace tolvane::host {

namespace {

PyObject* take_creating_module(PyObject* function)
{
    auto& modules = runtime.creating_modules;
    auto found = modules.find(function);
    if (found == modules.end()) return nullptr;
    PyObject* module = found->second;
    modules.erase(found);
    return module;
}

PyObject* run_body(const Code& code, PyObject* function, PyObject* const* args, size_t nargsf,
                   PyObject* kwnames)
{
    if (internals::function_code(function) != reinterpret_cast<PyObject*>(code.object)) {
        return runtime.host_vectorcall(function, args, nargsf, kwnames);
    }
    // Held for the call when one serves: a callee may replace __defaults__ while the body uses
    // a default.
    Ref defaults;
    PyObject* bound[max_parameters];
    PyObject* const* parameters = args;
    if (!binds_in_place(code, nargsf, kwnames)) {
        defaults = Ref::borrow(internals::function_defaults(function));
        if (bind_arguments(function, code, defaults.get(), args, nargsf, kwnames, bound) < 0) return nullptr;
        parameters = bound;
    }
    PyThreadState* tstate = PyThreadState_GetUnchecked();
    if (internals::enter_recursive_call(tstate)) return nullptr;
    PyObject* result = nullptr;
    try {
        Frame frame(tstate, function, code, parameters);
        if (frame.ok()) result = code.body(frame, parameters);
    }
    catch (const std::bad_alloc&) {
        Py_CLEAR(result);
        PyErr_NoMemory();
    }
    internals::leave_recursive_call(tstate);
    return result;
}

// One vectorcall per place in the runtime's table of code objects, so that a call finds its
// code without a search.
template <std::size_t index>
PyObject* function_vectorcall(PyObject* function, PyObject* const* args, size_t nargsf, PyObject* kwnames)
{
    return run_body(runtime.codes[index], function, args, nargsf, kwnames);
}

template <std::size_t... index>
constexpr auto make_vectorcalls(std::index_sequence<index...>)
{
    return std::array<vectorcallfunc, sizeof...(index)>{function_vectorcall<index>...};
}

constexpr auto vectorcalls = make_vectorcalls(std::make_index_sequence<max_codes>{});

int function_traverse(PyObject* self, visitproc visit, void* arg)
{
    auto& modules = runtime.creating_modules;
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
    return get_attr(self, names.dunder_qualname).release();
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
    .tp_dealloc = function_dealloc,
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
    // The host's function layout, so that a function object can take the derived type in place.
    function_type.tp_basicsize = PyFunction_Type.tp_basicsize;
    function_type.tp_vectorcall_offset = PyFunction_Type.tp_vectorcall_offset;
    return PyType_Ready(&function_type);
}

PyObject* new_function(const Code& code, PyObject* globals, PyObject* defaults, PyObject* module)
{
    Ref function = Ref::steal(PyFunction_NewWithQualName(reinterpret_cast<PyObject*>(code.object), globals,
                                                         code.qualname));
    if (!function) return nullptr;
    if (defaults && PyFunction_SetDefaults(function.get(), defaults) < 0) return nullptr;
    if (!runtime.host_vectorcall) runtime.host_vectorcall = PyVectorcall_Function(function.get());
    try {
        runtime.creating_modules.emplace(function.get(), Py_NewRef(module));
    }
    catch (const std::bad_alloc&) {
        Py_DECREF(module);
        PyErr_NoMemory();
        return nullptr;
    }
    Py_SET_TYPE(function.get(), &function_type);
    PyFunction_SetVectorcall(reinterpret_cast<PyFunctionObject*>(function.get()), vectorcalls[code.index]);
    return function.release();
}

}  // namespace tolvane::host
