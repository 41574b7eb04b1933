#pragma once
// A value as it goes into a line of the string to sign: exact text unchanged, anything else
// through the built-in format with the empty specification.
#include <Python.h>

#include "host/ref.h"

namespace tolvane::signer {

// New reference, or an empty Ref with an exception set.
host::Ref format_text(PyObject* value);

}  // namespace tolvane::signer
