#include "host/frame.h"

#include <cassert>

#include "host/interpreter_internals.h"
#include "host/ref.h"
#include "host/traceback.h"

namespace tolvane::host {

Frame::Frame(PyObject* func, PyObject* const* args)
    : code_(reinterpret_cast<PyCodeObject*>(reinterpret_cast<PyFunctionObject*>(func)->func_code))
{
    frame_ = internals::push_frame(func, args, code_->co_argcount, nullptr);
}

Frame::Frame(Code module_code, PyObject* module_dict) : code_(code_object(module_code))
{
    // The module body has no function object of its own; a plain one carries its code.
    Ref carrier = Ref::steal(PyFunction_New(reinterpret_cast<PyObject*>(code_), module_dict));
    if (carrier) frame_ = internals::push_frame(carrier.get(), nullptr, 0, module_dict);
}

Frame::~Frame() { pop(); }

void Frame::pop()
{
    if (frame_) internals::pop_frame(frame_);
    frame_ = nullptr;
}

void Frame::line(int line)
{
    // One code unit per line of the function: a line outside it would point past the code.
    int index = line - code_->co_firstlineno;
    assert(index >= 0 && index < Py_SIZE(code_));
    if (index < 0 || index >= Py_SIZE(code_)) index = 0;
    if (frame_) internals::set_instruction(frame_, index);
}

void Frame::add_entry(PyObject* exception)
{
    if (!frame_) return;
    // This frame is the thread's current one while its body runs.
    PyFrameObject* frame_object = PyEval_GetFrame();  // borrowed
    if (!frame_object) return;
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame_object)));
    if (code.get() != reinterpret_cast<PyObject*>(code_)) return;
    add_traceback_entry(exception, frame_object);
}

PyObject* Frame::fail()
{
    PyObject* exception = PyErr_GetRaisedException();
    if (!exception) {
        PyErr_SetString(PyExc_SystemError, "tolvane: a step failed without an exception");
        exception = PyErr_GetRaisedException();
    }
    add_entry(exception);
    PyErr_SetRaisedException(exception);
    return nullptr;
}

int Frame::fail_status()
{
    fail();
    return -1;
}

}  // namespace tolvane::host
