#include "signer/format_text.h"

#include "host/names.h"
#include "module/builtins.h"

namespace tolvane::signer {

host::Ref format_text(PyObject* value)
{
    // Taken at the first formatting even when the value is exact text, so a missing format
    // is found at the same moment whatever the values are.
    PyObject* format = module::builtin_format();
    if (PyUnicode_CheckExact(value)) return host::Ref::borrow(value);
    PyObject* args[] = {value, host::names.empty};
    return host::Ref::steal(PyObject_Vectorcall(format, args, 2, nullptr));
}

}  // namespace tolvane::signer
