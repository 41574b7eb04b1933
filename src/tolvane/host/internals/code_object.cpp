// Checked against CPython 3.13.0: the instructions (RESUME, NOP, RETURN_CONST, each one code
// unit without inline caches), the location table of Objects/locations.md and
// PyUnstable_Code_NewWithPosOnlyArgs all change between versions.
#include "host/internals/code_object.h"

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

#include <opcode.h>

#include <string>

namespace tolvane::host::internals {

namespace {

// One code unit per source line: RESUME on the first line (so the frame counts as started
// and shows in sys._getframe), NOPs, and a RETURN_CONST on the last. No unit has inline
// caches, so instrumentation by tracers and dis both read it as ordinary code; the body is
// never executed: the C++ body runs instead, moving the frame from unit to unit.
PyObject* make_bytecode(int units)
{
    std::string code;
    for (int k = 0; k < units; ++k) {
        const int opcode = k == 0 ? RESUME : k == units - 1 ? RETURN_CONST : NOP;
        code.push_back(static_cast<char>(opcode));
        code.push_back(0);
    }
    return PyBytes_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size()));
}

// The location table: unit k is line first_line + k, without columns.
PyObject* make_line_table(int units)
{
    std::string table;
    for (int k = 0; k < units; ++k) {
        // Entry header: bit 7 set, the location kind in bits 3-6, length - 1 in bits 0-2;
        // then the line delta as a signed varint (delta << 1): 0 for the first, 1 after.
        table.push_back(static_cast<char>(0x80 | (PY_CODE_LOCATION_INFO_NO_COLUMNS << 3)));
        table.push_back(static_cast<char>(k == 0 ? 0 : 2));
    }
    return PyBytes_FromStringAndSize(table.data(), static_cast<Py_ssize_t>(table.size()));
}

}  // namespace

PyObject* new_code(const CodeFields& fields)
{
    PyObject* bytecode = make_bytecode(fields.line_count);
    PyObject* line_table = make_line_table(fields.line_count);
    // The first constant is not text, so function objects made from the code have no
    // docstring; RETURN_CONST returns it.
    PyObject* consts = PyTuple_Pack(1, Py_None);
    PyObject* empty_tuple = PyTuple_New(0);
    PyObject* empty_bytes = PyBytes_FromStringAndSize(nullptr, 0);
    PyObject* code = nullptr;
    if (bytecode && line_table && consts && empty_tuple && empty_bytes) {
        const auto nlocals = static_cast<int>(PyTuple_GET_SIZE(fields.varnames));
        code = reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
            fields.argcount, 0, 0, nlocals, 1, fields.flags, bytecode, consts, empty_tuple, fields.varnames,
            empty_tuple, empty_tuple, fields.filename, fields.name, fields.qualname, fields.first_line, line_table,
            empty_bytes));
    }
    Py_XDECREF(bytecode);
    Py_XDECREF(line_table);
    Py_XDECREF(consts);
    Py_XDECREF(empty_tuple);
    Py_XDECREF(empty_bytes);
    return code;
}

}  // namespace tolvane::host::internals
