#include "host/with_statement.h"

#include "host/call.h"
#include "host/internals/handled_exception.h"
#include "host/runtime.h"
#include "host/special_method.h"

namespace tolvane::host {

bool enter(PyObject* manager, Entered& entered)
{
    Ref enter_method = lookup_special(manager, names.dunder_enter);
    if (!enter_method) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, "'%s' object does not support the context manager protocol",
                         Py_TYPE(manager)->tp_name);
        }
        return false;
    }
    Ref value = host::call(enter_method.get());
    if (!value) return false;
    // Looked up only after __enter__ has run: __enter__ may have given the type its __exit__.
    Ref exit_method = lookup_special(manager, names.dunder_exit);
    if (!exit_method) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%s' object does not support the context manager protocol (missed __exit__ method)",
                         Py_TYPE(manager)->tp_name);
        }
        return false;
    }
    entered.exit = std::move(exit_method);
    entered.value = std::move(value);
    return true;
}

int exit_normally(const Entered& entered)
{
    return host::call(entered.exit.get(), Py_None, Py_None, Py_None) ? 0 : -1;
}

int exit_with_exception(Frame& frame, const Entered& entered, int body_line, int exit_line)
{
    frame.line(body_line);
    Ref exception = Ref::steal(PyErr_GetRaisedException());
    if (!exception) {
        PyErr_SetString(PyExc_SystemError, "tolvane: a with statement's body failed without an exception");
        return -1;
    }
    // The entry goes on before __exit__ runs, so __exit__ already sees the body's line.
    frame.add_entry(exception.get());

    int suppress = -1;
    {
        internals::HandledException handled(exception.get());
        frame.line(exit_line);
        Ref traceback = Ref::steal(PyException_GetTraceback(exception.get()));
        Ref result = host::call(entered.exit.get(), reinterpret_cast<PyObject*>(Py_TYPE(exception.get())),
                                exception.get(), traceback ? traceback.get() : Py_None);
        // Tested while the body's exception is still the handled one, so an error of the
        // test chains to it as the host's with statement would chain it.
        if (result) suppress = PyObject_IsTrue(result.get());
    }
    if (suppress < 0) return -1;  // what __exit__ or the test raised replaces the body's exception
    if (suppress) return 0;
    PyErr_SetRaisedException(exception.release());
    return -1;
}

}  // namespace tolvane::host
