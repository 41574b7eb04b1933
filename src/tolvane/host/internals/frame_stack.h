#pragma once
// The interpreter frames of the module's functions: pushed and popped as the host's
// interpreter does for a Python function, moved from line to line, and the check that the
// interpreter makes at a loop's back edge. No public API does any of this.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

namespace tolvane::host::internals {

// Pushes a frame for `func` (a function object whose code is a module code object) with
// `args` (argument count of them, borrowed) as its first locals, or, for the module body,
// with `locals` as its locals mapping, and makes it the thread's current frame.
// Returns the frame, or nullptr with an exception set.
void* push_frame(PyObject* func, PyObject* const* args, int nargs, PyObject* locals);

// Unlinks the frame from the thread and releases it; it must be the current frame.
// A pending exception survives.
void pop_frame(void* frame);

// Sets the frame's current instruction, as an index into its code; the code objects of
// code_object.h map index k to the function's first line + k.
void set_instruction(void* frame, int index);

// The interpreter's periodic check at a back edge; 0, or -1 with an exception set.
int handle_pending();

}  // namespace tolvane::host::internals
