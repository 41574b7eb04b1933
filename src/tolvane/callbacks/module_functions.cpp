/*
 * Turns each code object in the shared callback state into a function bound in the module's
 * dictionary, so that state must be filled beforehand; the first failure stops the binding and
 * leaves the names bound so far in place.
 */
#include "callbacks/module_functions.h"

#include "callbacks/state.h"
#include "host/function_type.h"
#include "host/ref.h"

namespace tolvane::callbacks {

namespace {

int bind(PyObject* module_dict, PyObject* module, const host::Code& code, PyObject* defaults)
{
    host::Ref function = host::Ref::steal(host::new_function(code, module_dict, defaults, module));
    if (!function) return -1;
    return PyDict_SetItem(module_dict, code.name, function.get());
}

}  // namespace

int bind_module_functions(PyObject* module_dict, PyObject* module)
{
    // Made at each run, like the function objects that hold it.
    host::Ref filename_defaults = host::Ref::steal(PyTuple_Pack(1, names.default_last_id_file));
    if (!filename_defaults) return -1;
    for (const Report& report : state.reports) {
        if (bind(module_dict, module, *report.code, nullptr) < 0) return -1;
    }
    // The one-element tuple covers the last parameter, filename: last_id must still be passed
    // here, while load_last_id can be called with no arguments.
    if (bind(module_dict, module, *state.save_last_id, filename_defaults.get()) < 0) return -1;
    return bind(module_dict, module, *state.load_last_id, filename_defaults.get());
}

}  // namespace tolvane::callbacks
