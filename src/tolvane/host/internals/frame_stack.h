#pragma once
// The interpreter frames of the module's functions: pushed and popped as the host's
// interpreter does for a Python function, moved from line to line, the recursion check on
// entry and the check that the interpreter makes at a loop's back edge, each on the calling
// thread's state, fetched once per call. No public API does the frame work, and the public
// recursion check fetches the thread state anew at each use.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

#include <cstddef>

namespace tolvane::host::internals {

// The size of one unit of a code object's instructions.
inline constexpr std::size_t code_unit_size = 2;

// Pushes a frame for `func` (a function object whose code is a module code object) with
// `args` (argument count of them, borrowed) as its first locals, or, for the module body,
// with `locals` as its locals mapping, and makes it the current frame of `tstate`, the
// calling thread's state. Returns the frame, or nullptr with an exception set.
void* push_frame(PyThreadState* tstate, PyObject* func, PyObject* const* args, int nargs, PyObject* locals);

// Unlinks the frame from the thread and releases it; it must be the current frame.
// A pending exception survives.
void pop_frame(PyThreadState* tstate, void* frame);

// Where the frame keeps its current instruction (a pointer into its code's units), and the
// first of those units: storing the address of unit k there moves the frame to instruction k,
// which the code objects of code_object.h map to the function's first line + k.
void* instruction_slot(void* frame);
char* first_code_unit(void* frame);

// The host's check against runaway recursion on entry to a C call (Py_EnterRecursiveCall) and
// its undoing (Py_LeaveRecursiveCall), on the calling thread's state.
int enter_recursive_call(PyThreadState* tstate);
void leave_recursive_call(PyThreadState* tstate);

// The interpreter's periodic check at a back edge, on the calling thread's state; 0, or -1
// with an exception set.
int handle_pending(PyThreadState* tstate);

}  // namespace tolvane::host::internals
