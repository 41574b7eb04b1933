#pragma once
// A value as it goes into a line of the string to sign or a parameter item: the built-in
// format (held from its first use) called with the value and the empty specification.
#include <Python.h>

#include "host/ref.h"

namespace tolvane::signer {

// New reference, or an empty Ref with an exception set.
host::Ref format_text(PyObject* value);

}  // namespace tolvane::signer
