#pragma once
// The few things only the host's internal API can do: push and pop a real interpreter frame
// for a module function, move it to a line, and run the interpreter's periodic check.
// Everything here is specific to CPython 3.13 (host/interpreter_internals.cpp).
#include <Python.h>

namespace tolvane::host::internals {

// Pushes a frame for `func` (a function object whose code is a module code object) with
// `args` (argument count of them, borrowed) as its first locals, or, for the module body,
// with `locals` as its locals mapping, and makes it the thread's current frame.
// Returns the frame, or nullptr with an exception set.
void* push_frame(PyObject* func, PyObject* const* args, int nargs, PyObject* locals);

// Unlinks the frame from the thread and releases it; it must be the current frame.
// A pending exception survives.
void pop_frame(void* frame);

// Sets the frame's current instruction, as an index into its code; the code objects map
// index k to the function's first line + k.
void set_instruction(void* frame, int index);

// The interpreter's periodic check at a back edge; 0, or -1 with an exception set.
int handle_pending();

}  // namespace tolvane::host::internals
