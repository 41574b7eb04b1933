#pragma once
// Makes an exception the thread's handled one (what sys.exception() returns) for a scope,
// the way the host's with statement does around __exit__: it replaces the current slot of
// the thread's exception stack and puts back exactly what was there. The public
// PyErr_GetHandledException reads the topmost non-empty slot instead, which inside a
// generator is an outer frame's, so a get/set pair would leak it into the generator.
// PyThreadState::exc_info and _PyErr_StackItem are declared in the CPython headers
// (cpython/pystate.h) but not documented; checked against 3.13.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

namespace tolvane::host::internals {

class HandledException {
    PyObject* saved_;  // the slot's previous value, owned; may be nullptr

public:
    explicit HandledException(PyObject* exception)
    {
        _PyErr_StackItem* slot = PyThreadState_Get()->exc_info;
        saved_ = slot->exc_value;
        slot->exc_value = Py_NewRef(exception);
    }
    ~HandledException()
    {
        _PyErr_StackItem* slot = PyThreadState_Get()->exc_info;
        PyObject* current = slot->exc_value;
        slot->exc_value = saved_;
        Py_XDECREF(current);
    }
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;
};

}  // namespace tolvane::host::internals
