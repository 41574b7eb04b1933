#include "host/special_method.h"

namespace tolvane::host {

Ref lookup_special(PyObject* obj, PyObject* name)
{
    // The type's attribute along its MRO; the instance dictionary is never consulted.
    // _PyType_Lookup is what the host's own special-method lookup uses; it is declared in the
    // public CPython headers (checked against 3.13) and sets no exception.
    Ref attribute = Ref::borrow(_PyType_Lookup(Py_TYPE(obj), name));
    if (!attribute) return {};
    descrgetfunc get = Py_TYPE(attribute.get())->tp_descr_get;
    if (!get) return attribute;
    return Ref::steal(get(attribute.get(), obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
}

}  // namespace tolvane::host
