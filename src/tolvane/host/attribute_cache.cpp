#include "host/attribute_cache.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "host/internals/instance_dict.h"
#include "host/internals/type_lookup.h"
#include "host/runtime.h"

namespace tolvane::host::cache {

namespace {

constexpr Tables& tables = runtime.attribute_caches;

// The first of the key's two entries.
std::size_t pair_of(const void* a, const void* b, std::size_t slots)
{
    std::uint64_t mixed = reinterpret_cast<std::uintptr_t>(a);
    mixed ^= reinterpret_cast<std::uintptr_t>(b) * 0x9E3779B97F4A7C15u;
    mixed ^= mixed >> 32;
    return (mixed % (slots / 2)) * 2;
}

// Where a new entry goes: an empty one of the pair, else the first, whose entry moves to the
// second (the older of the two is dropped). The name's reference moves with its entry.
template <typename Entry, typename IsEmpty>
Entry& entry_for_new(Entry* pair, IsEmpty is_empty)
{
    if (is_empty(pair[0])) return pair[0];
    if (is_empty(pair[1])) return pair[1];
    std::swap(pair[0], pair[1]);
    return pair[0];
}

// Runs before any change to a watched dictionary, and when it is freed.
int on_module_dict_event(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*)
{
    for (ModuleEntry& entry : tables.modules) {
        if (entry.dict == dict) entry.dict = nullptr;
    }
    return 0;
}

bool watch(PyObject* dict)
{
    if (tables.module_watcher == -1) {
        tables.module_watcher = PyDict_AddWatcher(on_module_dict_event);
        if (tables.module_watcher < 0) {
            PyErr_Clear();
            tables.module_watcher = -2;
        }
    }
    if (tables.module_watcher < 0) return false;
    if (PyDict_Watch(tables.module_watcher, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// The host's module type and object, neither of which can be changed, define attributes under
// dunder names only; for any other name the generic lookup finds no descriptor on the type and
// yields the module dictionary's entry when there is one.
bool plain_name(PyObject* name)
{
    return PyUnicode_CheckExact(name) && PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) != '_';
}

// What the type yields for `name`, remembered in one of `pair`; nullptr when the generic lookup
// must run.
PyObject* remember_type_method(PyTypeObject* type, PyObject* name, MethodEntry* pair)
{
    if (internals::type_version(type) == 0 && !PyUnstable_Type_AssignVersionTag(type)) return nullptr;
    const unsigned int tag = internals::type_version(type);
    PyObject* found = internals::find_on_type(type, name);  // borrowed
    // Only what the host's method call would call unbound with the instance first; anything
    // else (a data descriptor, a plain class attribute) takes the generic lookup. A lookup that
    // ran code which changed the type is not remembered.
    if (!found || !PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR) ||
        internals::type_version(type) != tag) {
        return nullptr;
    }
    // (A remembered type may be gone since: an entry's type is compared, never read.)
    MethodEntry& entry = entry_for_new(pair, [](const MethodEntry& e) { return !e.type; });
    entry.type = type;
    entry.version = tag;
    Py_XSETREF(entry.name, Py_NewRef(name));
    entry.method = found;
    return found;
}

}  // namespace

PyObject* module_attribute(PyObject* module, PyObject* name)
{
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    ModuleEntry* pair = &tables.modules[pair_of(dict, name, Tables::module_slots)];
    // Only plain names are ever remembered.
    for (int i = 0; i < 2; ++i) {
        if (pair[i].dict == dict && pair[i].name == name) return Py_NewRef(pair[i].value);
    }
    if (!plain_name(name)) return PyObject_GetAttr(module, name);

    PyObject* value = nullptr;
    const int found = PyDict_GetItemRef(dict, name, &value);
    if (found < 0) return nullptr;
    // A missing name may still come from a module __getattr__, and makes the host's error.
    if (found == 0) return PyObject_GetAttr(module, name);
    if (watch(dict)) {
        ModuleEntry& entry = entry_for_new(pair, [](const ModuleEntry& e) { return !e.dict; });
        entry.dict = dict;
        Py_XSETREF(entry.name, Py_NewRef(name));
        entry.value = value;
    }
    return value;
}

PyObject* type_method(PyObject* object, PyObject* name)
{
    PyTypeObject* type = Py_TYPE(object);
    // The generic lookup, on an instance with no attribute dictionary or one that is managed
    // by the host (asked below whether it holds the name).
    if (type->tp_getattro != PyObject_GenericGetAttr || !PyUnicode_CheckExact(name)) return nullptr;
    const bool managed_dict = PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT);
    if (!managed_dict && type->tp_dictoffset != 0) return nullptr;

    PyObject* method = nullptr;
    MethodEntry* pair = &tables.methods[pair_of(type, name, Tables::method_slots)];
    const unsigned int version = internals::type_version(type);
    for (int i = 0; version != 0 && i < 2; ++i) {
        if (pair[i].type == type && pair[i].version == version && pair[i].name == name) method = pair[i].method;
    }
    if (!method) method = remember_type_method(type, name, pair);
    // An attribute of the instance's own comes before a method of its type.
    if (!method || (managed_dict && !internals::lacks_own_attribute(object, name))) return nullptr;
    return method;
}

}  // namespace tolvane::host::cache
