#include "signer/format_text.h"

#include "host/call.h"
#include "module/globals/builtins.h"
#include "signer/state.h"

namespace tolvane::signer {

host::Ref format_text(PyObject* value)
{
    // A format replaced in the builtins before its first use must see every value, text
    // included; the host's own gives an exact str back unchanged for the empty specification,
    // so for it the call is skipped.
    PyObject* format = module::builtin_format();
    if (PyUnicode_CheckExact(value) && module::held_format_is_host_format()) return host::Ref::borrow(value);
    return host::call(format, value, names.empty);
}

}  // namespace tolvane::signer
