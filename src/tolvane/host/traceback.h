#pragma once
// Traceback entries for the module's frames.
#include <Python.h>

namespace tolvane::host {

// Puts an entry for `frame` (at its current instruction) in front of the traceback of
// `exception`, unless the traceback already begins with that frame. No exception may be
// pending; on failure (memory) the exception is left as it was.
void add_traceback_entry(PyObject* exception, PyFrameObject* frame);

}  // namespace tolvane::host
