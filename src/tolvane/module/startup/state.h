#pragma once
// Start-up's process-wide state, in one place: the interpreter that owns the module's
// process-wide references, the name recorded for the definition, the module body's code
// object and start-up's own names. Written only with the interpreter lock held.
#include <Python.h>

#include <string>

#include "host/code_objects.h"

namespace tolvane::startup {

struct Names {
    PyObject* Counter;
};

struct StartupState {
    // The interpreter that first ran the module body; every layer's state belongs to it.
    PyInterpreterState* interpreter = nullptr;
    // The module's __name__ at the first run: the definition's name from then on. Never
    // freed or changed once set, since the definition keeps pointing at it.
    const std::string* recorded_name = nullptr;
    // Whether every layer's process-wide state is ready.
    bool ready = false;
    const host::Code* module_body = nullptr;
    Names names{};
};

extern StartupState state;

inline constexpr const Names& names = state.names;

// At the first run in the process, on `module`: readies the runtime, global resolution,
// the signer, the callback client and start-up itself, in that order; later calls do
// nothing. -1 with an exception set (the next import tries again).
int ready_process(PyObject* module);

}  // namespace tolvane::startup
