#include "module/builtins.h"

#include "host/call.h"
#include "host/fatal.h"
#include "host/names.h"
#include "host/process_state.h"

namespace tolvane::module {

using host::names;
using host::process;
using host::Ref;

namespace {

// The builtins dictionary's entry for `name`, or the process ends.
Ref required_builtin(PyObject* name)
{
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(process.builtins_dict, name, &value) <= 0) {
        host::exit_for_missing_builtin();
    }
    return Ref::steal(value);
}

}  // namespace

int hold_host_modules()
{
    if (process.builtins_module) return 0;
    // Not PyImport_ImportModule: that goes through builtins.__import__, which a program may
    // have removed; the importer's own entry point finds the module in sys.modules.
    Ref builtins = Ref::steal(PyImport_ImportModuleLevel("builtins", nullptr, nullptr, nullptr, 0));
    if (!builtins) return -1;
    process.builtins_dict = Py_NewRef(PyModule_GetDict(builtins.get()));
    process.builtins_module = builtins.release();
    return 0;
}

Ref builtin_sorted() { return required_builtin(names.sorted); }

PyObject* builtin_format()
{
    // Held from the first use on: a later change of the builtins never reaches it.
    if (!process.format) process.format = required_builtin(names.format).release();
    return process.format;
}

// An assignment to builtins.open / builtins.__import__ lands in this same dictionary, so a
// lookup at each use sees it from the next use on.
Ref builtin_open() { return required_builtin(names.open); }

Ref builtin_import() { return required_builtin(names.dunder_import); }

PyObject* host_os() { return process.os_module; }

PyObject* host_os_path()
{
    if (!process.os_path) process.os_path = host::get_attr(process.os_module, names.path).release();
    return process.os_path;
}

}  // namespace tolvane::module
