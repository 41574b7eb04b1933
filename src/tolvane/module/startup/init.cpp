// The init entry and the execution slot: multi-phase initialisation with no per-module
// state, no methods and one slot.
#include <Python.h>

#include <new>

#include "module/startup/module_body.h"
#include "module/startup/state.h"

namespace {

using tolvane::startup::state;

// The process-wide references belong to the first interpreter that ran the module; another
// interpreter would use objects it does not own.
int check_interpreter()
{
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (!state.interpreter) state.interpreter = interpreter;
    if (state.interpreter == interpreter) return 0;
    PyErr_SetString(PyExc_ImportError, "tolvane can only be imported in the interpreter that first imported it");
    return -1;
}

int run_exec(PyObject* module)
{
    if (check_interpreter() < 0) return -1;
    if (tolvane::startup::ready_process(module) < 0) return -1;
    return tolvane::startup::run_module_body(module);
}

int module_exec(PyObject* module)
{
    try {
        return run_exec(module) < 0 ? 1 : 0;
    }
    catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return 1;
    }
}

PyModuleDef_Slot slots[] = {
    {.slot = Py_mod_exec, .value = reinterpret_cast<void*>(module_exec)},
    {.slot = 0, .value = nullptr},
};

PyModuleDef definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "tolvane",
    .m_doc = nullptr,      // no docstring
    .m_size = 0,           // a state of size zero, not -1
    .m_methods = nullptr,  // no methods
    .m_slots = nullptr,    // set by the init entry
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tolvane(void)
{
    definition.m_name = state.recorded_name ? state.recorded_name->c_str() : "tolvane";
    definition.m_slots = slots;
    return PyModuleDef_Init(&definition);
}
