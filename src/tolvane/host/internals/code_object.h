#pragma once
// The code objects of the module's functions: real code objects that frames and tracebacks
// can show, whose instructions only mark the source lines. The instruction set, the
// location-table encoding and the constructor's parameters are all CPython 3.13's.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

namespace tolvane::host::internals {

struct CodeFields {
    int argcount;             // every parameter positional-or-keyword
    int flags;
    PyObject* varnames;       // tuple of interned names: the parameters, then the locals
    PyObject* filename;
    PyObject* name;
    PyObject* qualname;
    int first_line;
    int line_count;           // lines first_line .. first_line + line_count - 1
};

// A new code object with one instruction per source line, instruction k at line
// first_line + k (what frame_stack.h counts in); nullptr with an
// exception set. Its functions have no docstring.
PyObject* new_code(const CodeFields& fields);

}  // namespace tolvane::host::internals
