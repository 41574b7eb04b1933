#include "signer/format_text.h"

#include "host/call.h"
#include "host/names.h"
#include "module/builtins.h"

namespace tolvane::signer {

host::Ref format_text(PyObject* value)
{
    // Called for text too: format gives exact text back unchanged, and a format replaced in
    // the builtins before its first use must see every value.
    PyObject* format = module::builtin_format();
    return host::call(format, value, host::names.empty);
}

}  // namespace tolvane::signer
