#include "host/traceback.h"

#include "host/ref.h"

namespace tolvane::host {

void add_traceback_entry(PyObject* exception, PyFrameObject* frame)
{
    Ref traceback = Ref::steal(PyException_GetTraceback(exception));
    if (traceback && reinterpret_cast<PyTracebackObject*>(traceback.get())->tb_frame == frame) {
        return;
    }
    // PyTraceBack_Here works on the raised exception of the thread and records the frame's
    // current instruction, from which both tb_lineno and co_positions() take the line.
    PyErr_SetRaisedException(Py_NewRef(exception));
    if (PyTraceBack_Here(frame) < 0) {
        PyErr_Clear();
        return;
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
}

}  // namespace tolvane::host
