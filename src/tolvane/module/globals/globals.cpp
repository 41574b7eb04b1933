#include "module/globals/globals.h"

#include <utility>

#include "host/call.h"
#include "module/globals/resolution.h"

namespace tolvane::module {

void forget_resolutions()
{
    for (Resolution::Cached& slot : resolution.cache) slot = {};
}

PyObject* global_name(Global global) { return resolution.global_names[static_cast<std::size_t>(global)]; }

// Module dictionary first, then the builtins dictionary; a pure dictionary search.
PyObject* lookup(Global global)
{
    Resolution::Cached& cached = resolution.cache[static_cast<std::size_t>(global)];
    if (cached.valid) return cached.value;
    PyObject* name = global_name(global);
    PyObject* value = PyDict_GetItemWithError(resolution.current_dict, name);
    if (!value && !PyErr_Occurred()) value = PyDict_GetItemWithError(resolution.builtins_dict, name);
    if (PyErr_Occurred()) return nullptr;  // a key's own comparison raised: nothing is cached
    cached = {value, true};
    return value;
}

host::Ref global(Global global)
{
    PyObject* value = lookup(global);
    if (!value) {
        // PyErr_Format makes exactly the host's NameError: the message as its one argument, no
        // name attribute, and the exception being handled as its context.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", global_name(global));
        return {};
    }
    return host::Ref::borrow(value);
}

host::Ref global_attribute(Global global, PyObject* attribute)
{
    host::Ref object = module::global(global);
    if (!object) return {};
    return host::get_attr(object.get(), attribute);
}

int set_current_module(PyObject* module)
{
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    if (resolution.current_dict && resolution.current_dict != dict) {
        if (PyDict_Unwatch(resolution.watcher, resolution.current_dict) < 0) return -1;
    }
    if (PyDict_Watch(resolution.watcher, dict) < 0) return -1;
    // The new pair is in place and the cache empty before the old pair is released: freeing
    // the old module can run code that resolves globals.
    host::Ref old_module = host::Ref::steal(std::exchange(resolution.current_module, Py_NewRef(module)));
    host::Ref old_dict = host::Ref::steal(std::exchange(resolution.current_dict, Py_NewRef(dict)));
    forget_resolutions();
    return 0;
}

}  // namespace tolvane::module
