#pragma once
// A value as it goes into a line of the string to sign or a parameter item: the built-in
// format (held from its first use) called with the value and the empty specification.
#include <Python.h>

#include "host/ref.h"
#include "module/globals/builtins.h"

namespace tolvane::signer {

host::Ref format_through_held_format(PyObject* value);

// New reference, or an empty Ref with an exception set.
inline host::Ref format_text(PyObject* value)
{
    // The host's format gives an exact str back unchanged for the empty specification; any
    // other format is asked for every value. (The flag is set only once format is held, so
    // no first use is skipped.)
    if (PyUnicode_CheckExact(value) && module::held_format_is_host_format()) return host::Ref::borrow(value);
    return format_through_held_format(value);
}

}  // namespace tolvane::signer
