#include "host/function_type.h"
#include "host/ref.h"
#include "host/runtime.h"
#include "module/globals/globals.h"
#include "signer/methods.h"
#include "signer/state.h"

namespace tolvane::signer {

using host::Ref;

PyObject* make_tolvane_class(PyObject* module_dict, PyObject* module)
{
    // The namespace is filled in this order; type keeps it for the class dictionary.
    Ref ns = Ref::steal(PyDict_New());
    if (!ns) return nullptr;
    Ref module_name = module::global(module::Global::module_name);
    if (!module_name || PyDict_SetItem(ns.get(), host::names.dunder_module, module_name.get()) < 0) return nullptr;
    if (PyDict_SetItem(ns.get(), host::names.dunder_qualname, names.class_name) < 0) return nullptr;
    Ref first_line = Ref::steal(PyLong_FromLong(class_statement_line));
    if (!first_line || PyDict_SetItem(ns.get(), host::names.dunder_firstlineno, first_line.get()) < 0) {
        return nullptr;
    }
    for (const host::Code* method : state.methods) {
        Ref function = Ref::steal(host::new_function(*method, module_dict, nullptr, module));
        if (!function || PyDict_SetItem(ns.get(), method->name, function.get()) < 0) return nullptr;
    }
    Ref static_attributes = Ref::steal(PyTuple_Pack(1, names.secret));
    if (!static_attributes ||
        PyDict_SetItem(ns.get(), host::names.dunder_static_attributes, static_attributes.get()) < 0) {
        return nullptr;
    }
    // type itself, called as PyObject_Call does: no metaclass computed from the bases, no
    // namespace preparation, no class-building builtin.
    Ref bases = Ref::steal(PyTuple_New(0));
    Ref args = bases ? Ref::steal(PyTuple_Pack(3, names.class_name, bases.get(), ns.get())) : Ref();
    Ref kwargs = Ref::steal(PyDict_New());
    if (!args || !kwargs) return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject*>(&PyType_Type), args.get(), kwargs.get());
}

}  // namespace tolvane::signer
