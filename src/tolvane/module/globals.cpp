#include "module/globals.h"

#include <cstddef>
#include <iterator>
#include <utility>

#include "host/call.h"
#include "host/names.h"
#include "host/process_state.h"

namespace tolvane::module {

using host::names;
using host::process;

namespace {

using host::Names;

// The names of the globals, in the order of the enum.
constexpr PyObject* Names::* global_names[] = {
    &Names::hashlib, &Names::base64, &Names::requests, &Names::time, &Names::pickle,
    &Names::tolvane_class_name, &Names::json, &Names::hmac, &Names::urllib, &Names::dunder_name,
};
static_assert(std::size(global_names) == global_count, "every global needs its name");

// A cached resolution: the object found (borrowed from the dictionary that holds it) or
// nothing. Dictionary watchers on the module and builtins dictionaries drop every slot
// before any change to either, so a slot never outlives the entry it copied: a rebinding
// or deletion is seen at the next read.
struct Cached {
    PyObject* value = nullptr;
    bool valid = false;
};

Cached cache[global_count];
int watcher = -1;

void invalidate()
{
    for (Cached& slot : cache) slot = Cached{};
}

int on_dict_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*)
{
    invalidate();
    return 0;
}

PyObject* name_of(Global global) { return names.*global_names[static_cast<std::size_t>(global)]; }

}  // namespace

// Module dictionary first, then the builtins dictionary; a pure dictionary search.
PyObject* lookup(Global global)
{
    Cached& cached = cache[static_cast<std::size_t>(global)];
    if (cached.valid) return cached.value;
    PyObject* name = name_of(global);
    PyObject* value = PyDict_GetItemWithError(process.current_dict, name);
    if (!value && !PyErr_Occurred()) value = PyDict_GetItemWithError(process.builtins_dict, name);
    if (PyErr_Occurred()) return nullptr;  // a key's own comparison raised: nothing is cached
    cached = Cached{value, true};
    return value;
}

host::Ref global(Global global)
{
    PyObject* value = lookup(global);
    if (!value) {
        // PyErr_Format makes exactly the host's NameError: the message as its one argument, no
        // name attribute, and the exception being handled as its context.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name_of(global));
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
    if (watcher < 0) {
        watcher = PyDict_AddWatcher(on_dict_event);
        if (watcher < 0) return -1;
        if (PyDict_Watch(watcher, process.builtins_dict) < 0) return -1;
    }
    if (process.current_dict && process.current_dict != dict) {
        if (PyDict_Unwatch(watcher, process.current_dict) < 0) return -1;
    }
    if (PyDict_Watch(watcher, dict) < 0) return -1;
    // The new pair is in place and the cache empty before the old pair is released: freeing
    // the old module can run code that resolves globals.
    host::Ref old_module = host::Ref::steal(std::exchange(process.current_module, Py_NewRef(module)));
    host::Ref old_dict = host::Ref::steal(std::exchange(process.current_dict, Py_NewRef(dict)));
    invalidate();
    return 0;
}

}  // namespace tolvane::module
