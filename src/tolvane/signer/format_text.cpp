#include "signer/format_text.h"

#include "host/call.h"
#include "module/globals/builtins.h"
#include "signer/state.h"

namespace tolvane::signer {

host::Ref format_text(PyObject* value)
{
    // Called for text too: format gives exact text back unchanged, and a format replaced in
    // the builtins before its first use must see every value.
    return host::call(module::builtin_format(), value, names.empty);
}

}  // namespace tolvane::signer
