#include "signer/format_text.h"

#include "host/call.h"
#include "module/globals/builtins.h"
#include "signer/state.h"

namespace tolvane::signer {

host::Ref format_through_held_format(PyObject* value)
{
    // Called for text too until format is held: a format replaced in the builtins before its
    // first use must see every value.
    PyObject* format = module::builtin_format();
    if (PyUnicode_CheckExact(value) && module::held_format_is_host_format()) return host::Ref::borrow(value);
    return host::call(format, value, names.empty);
}

}  // namespace tolvane::signer
