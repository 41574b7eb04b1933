#pragma once
// The newest entry of a traceback. The fields of PyTracebackObject (cpython/traceback.h)
// are not documented, and its public attribute tb_frame raises an audit event on every
// read, which a program's audit hook would see; checked against 3.13.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

namespace tolvane::host::internals {

// The frame of the traceback's entry (borrowed); `traceback` is a traceback object.
inline PyFrameObject* traceback_frame(PyObject* traceback)
{
    return reinterpret_cast<PyTracebackObject*>(traceback)->tb_frame;
}

}  // namespace tolvane::host::internals
