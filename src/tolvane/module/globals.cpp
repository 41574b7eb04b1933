#include "module/globals.h"

#include <cstddef>
#include <utility>

#include "host/names.h"
#include "host/process_state.h"

namespace tolvane::module {

using host::names;
using host::process;

namespace {

// The names resolved as module globals, each with one cache slot.
enum Slot : std::size_t { hashlib, base64, requests, time, pickle, Tolvane, json, hmac, urllib, dunder_name, slot_count };

// A cached resolution: the object found (borrowed from the dictionary that holds it) or
// nothing. Dictionary watchers on the module and builtins dictionaries drop every slot
// before any change to either, so a slot never outlives the entry it copied: a rebinding
// or deletion is seen at the next read.
struct Cached {
    PyObject* value = nullptr;
    bool valid = false;
};

Cached cache[slot_count];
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

PyObject* slot_name(Slot slot)
{
    switch (slot) {
    case hashlib: return names.hashlib;
    case base64: return names.base64;
    case requests: return names.requests;
    case time: return names.time;
    case pickle: return names.pickle;
    case Tolvane: return names.tolvane_class_name;
    case json: return names.json;
    case hmac: return names.hmac;
    case urllib: return names.urllib;
    default: return names.dunder_name;
    }
}

// Module dictionary first, then the builtins dictionary; a pure dictionary search.
// nullptr without an exception when neither holds the name.
PyObject* resolve(Slot slot)
{
    Cached& cached = cache[slot];
    if (cached.valid) return cached.value;
    PyObject* name = slot_name(slot);
    PyObject* value = PyDict_GetItemWithError(process.current_dict, name);
    if (!value && !PyErr_Occurred()) value = PyDict_GetItemWithError(process.builtins_dict, name);
    if (PyErr_Occurred()) return nullptr;  // a key's own comparison raised: nothing is cached
    cached = Cached{value, true};
    return value;
}

}  // namespace

PyObject* lookup_hashlib() { return resolve(hashlib); }
PyObject* lookup_base64() { return resolve(base64); }
PyObject* lookup_requests() { return resolve(requests); }
PyObject* lookup_time() { return resolve(time); }
PyObject* lookup_pickle() { return resolve(pickle); }
PyObject* lookup_Tolvane() { return resolve(Tolvane); }
PyObject* lookup_json() { return resolve(json); }
PyObject* lookup_hmac() { return resolve(hmac); }
PyObject* lookup_urllib() { return resolve(urllib); }
PyObject* lookup_module_name() { return resolve(dunder_name); }

PyObject* raise_name_error(PyObject* name)
{
    // PyErr_Format makes exactly the host's NameError: the message as its one argument, no
    // name attribute, and the exception being handled as its context.
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return nullptr;
}

host::Ref resolve_or_raise(PyObject* (*resolver)(), PyObject* name)
{
    PyObject* value = resolver();
    if (!value) {
        if (!PyErr_Occurred()) raise_name_error(name);
        return {};
    }
    return host::Ref::borrow(value);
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
