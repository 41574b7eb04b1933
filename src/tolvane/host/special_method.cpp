#include "host/special_method.h"

#include "host/internals/type_lookup.h"

namespace tolvane::host {

Ref lookup_special(PyObject* obj, PyObject* name)
{
    // The type's attribute along its MRO; the instance dictionary is never consulted.
    Ref attribute = Ref::borrow(internals::find_on_type(Py_TYPE(obj), name));
    if (!attribute) return {};
    descrgetfunc get = Py_TYPE(attribute.get())->tp_descr_get;
    if (!get) return attribute;
    return Ref::steal(get(attribute.get(), obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
}

}  // namespace tolvane::host
