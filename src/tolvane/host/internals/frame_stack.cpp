// Checked against CPython 3.13.0. No public API pushes an interpreter frame or runs the
// eval-breaker work (a public imitation never runs a scheduled collection), so these few
// lines follow what ceval.c does for a Python function.
#include "host/internals/frame_stack.h"

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

#include <utility>

#define Py_BUILD_CORE 1
#include "internal/pycore_ceval.h"
#include "internal/pycore_frame.h"
#undef Py_BUILD_CORE

namespace tolvane::host::internals {

namespace {

_PyInterpreterFrame* as_frame(void* frame) { return static_cast<_PyInterpreterFrame*>(frame); }

}  // namespace

void* push_frame(PyThreadState* tstate, PyObject* func, PyObject* const* args, int nargs, PyObject* locals)
{
    // The push consumes a reference to the function, the locals and every argument.
    Py_INCREF(func);
    Py_XINCREF(locals);
    for (int i = 0; i < nargs; ++i) Py_INCREF(args[i]);
    _PyInterpreterFrame* frame = _PyEvalFramePushAndInit(
        tstate, reinterpret_cast<PyFunctionObject*>(func), locals, args,
        static_cast<size_t>(nargs), nullptr);
    if (!frame) return nullptr;
    // Link it as ceval does on entry, so sys._getframe, tracebacks and profilers see it.
    frame->previous = tstate->current_frame;
    tstate->current_frame = frame;
    return frame;
}

void pop_frame(PyThreadState* tstate, void* frame)
{
    _PyInterpreterFrame* f = as_frame(frame);
    // Clearing a frame can run finalizers; it must be unlinked first, and whatever those
    // finalizers do must not eat the exception the function is raising. The exception is
    // moved aside and back as PyErr_GetRaisedException and PyErr_SetRaisedException do.
    PyObject* pending = std::exchange(tstate->current_exception, nullptr);
    tstate->current_frame = f->previous;
    _PyEval_FrameClearAndPop(tstate, f);
    if (pending) {
        Py_XDECREF(std::exchange(tstate->current_exception, pending));
    }
}

static_assert(sizeof(_Py_CODEUNIT) == code_unit_size, "Frame::line steps through the code by this size");

void* instruction_slot(void* frame) { return &as_frame(frame)->instr_ptr; }

char* first_code_unit(void* frame)
{
    return reinterpret_cast<char*>(_PyCode_CODE(_PyFrame_GetCode(as_frame(frame))));
}

int enter_recursive_call(PyThreadState* tstate)
{
    return _Py_EnterRecursiveCallTstate(tstate, " while calling a Python object");
}

void leave_recursive_call(PyThreadState* tstate) { _Py_LeaveRecursiveCallTstate(tstate); }

int handle_pending(PyThreadState* tstate)
{
    if (_Py_atomic_load_uintptr_relaxed(&tstate->eval_breaker) & _PY_EVAL_EVENTS_MASK) {
        return _Py_HandlePending(tstate);
    }
    return 0;
}

}  // namespace tolvane::host::internals
