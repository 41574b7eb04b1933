#include "host/frame.h"

#include "host/internals/frame_stack.h"
#include "host/internals/traceback.h"
#include "host/ref.h"

namespace tolvane::host {

namespace {

// Puts an entry for `frame` (at its current instruction) in front of the traceback of
// `exception`, unless the traceback already begins with that frame. No exception may be
// pending; on failure (memory) the exception is left as it was.
void add_traceback_entry(PyObject* exception, PyFrameObject* frame)
{
    Ref traceback = Ref::steal(PyException_GetTraceback(exception));
    if (traceback && internals::traceback_frame(traceback.get()) == frame) return;
    // PyTraceBack_Here works on the raised exception of the thread and records the frame's
    // current instruction, from which both tb_lineno and co_positions() take the line.
    PyErr_SetRaisedException(Py_NewRef(exception));
    if (PyTraceBack_Here(frame) < 0) {
        PyErr_Clear();
        return;
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
}

}  // namespace

Frame::Frame(PyThreadState* tstate, PyObject* func, const Code& code, PyObject* const* args)
    : tstate_(tstate), code_(&code)
{
    frame_ = internals::push_frame(tstate_, func, args, code.argcount, nullptr);
    start();
}

Frame::Frame(const Code& module_code, PyObject* module_dict) : tstate_(PyThreadState_Get()), code_(&module_code)
{
    // The module body has no function object of its own; a plain one carries its code.
    Ref carrier = Ref::steal(PyFunction_New(reinterpret_cast<PyObject*>(code_->object), module_dict));
    if (carrier) frame_ = internals::push_frame(tstate_, carrier.get(), nullptr, 0, module_dict);
    start();
}

void Frame::start()
{
    first_line_ = code_->first_line;
    unit_count_ = static_cast<unsigned>(code_->line_count);
    if (frame_) {
        code_units_ = internals::first_code_unit(frame_);
        instruction_ = internals::instruction_slot(frame_);
    }
}

Frame::~Frame() { pop(); }

void Frame::pop()
{
    instruction_ = &line_sink_;
    if (frame_) internals::pop_frame(tstate_, frame_);
    frame_ = nullptr;
}

int Frame::back_edge(int line)
{
    this->line(line);
    return internals::handle_pending(tstate_);
}

void Frame::add_entry(PyObject* exception)
{
    if (!frame_) return;
    // This frame is the thread's current one while its body runs.
    PyFrameObject* frame_object = PyEval_GetFrame();  // borrowed
    if (!frame_object) return;
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame_object)));
    if (code.get() != reinterpret_cast<PyObject*>(code_->object)) return;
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
