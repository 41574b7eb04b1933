#include "host/function_type.h"
#include "host/names.h"
#include "host/ref.h"
#include "module/globals.h"
#include "signer/methods.h"

namespace tolvane::signer {

using host::Code;
using host::names;
using host::Ref;

namespace {

struct Method {
    Code code;
    host::Body body;
};

constexpr Method methods[] = {
    {Code::tolvane_init, init_body},
    {Code::calculate_signature, calculate_signature_body},
    {Code::build_canonicalized_parameters, build_canonicalized_parameters_body},
    {Code::calculate_content_md5, calculate_content_md5_body},
};

}  // namespace

PyObject* make_tolvane_class(PyObject* module_dict, PyObject* module)
{
    // The namespace is filled in this order; type keeps it for the class dictionary.
    Ref ns = Ref::steal(PyDict_New());
    if (!ns) return nullptr;
    Ref module_name = module::global(module::Global::module_name);
    if (!module_name || PyDict_SetItem(ns.get(), names.dunder_module, module_name.get()) < 0) return nullptr;
    if (PyDict_SetItem(ns.get(), names.dunder_qualname, names.tolvane_class_name) < 0) return nullptr;
    Ref first_line = Ref::steal(PyLong_FromLong(15));
    if (!first_line || PyDict_SetItem(ns.get(), names.dunder_firstlineno, first_line.get()) < 0) return nullptr;
    for (const Method& method : methods) {
        Ref function = Ref::steal(host::new_function(method.code, method.body, module_dict, nullptr, module));
        if (!function || PyDict_SetItem(ns.get(), host::code_name(method.code), function.get()) < 0) return nullptr;
    }
    Ref static_attributes = Ref::steal(PyTuple_Pack(1, names.secret));
    if (!static_attributes || PyDict_SetItem(ns.get(), names.dunder_static_attributes, static_attributes.get()) < 0) {
        return nullptr;
    }
    // type itself, called as PyObject_Call does: no metaclass computed from the bases, no
    // namespace preparation, no class-building builtin.
    Ref bases = Ref::steal(PyTuple_New(0));
    Ref args = bases ? Ref::steal(PyTuple_Pack(3, names.tolvane_class_name, bases.get(), ns.get())) : Ref();
    Ref kwargs = Ref::steal(PyDict_New());
    if (!args || !kwargs) return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject*>(&PyType_Type), args.get(), kwargs.get());
}

}  // namespace tolvane::signer
