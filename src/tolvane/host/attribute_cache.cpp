#include "host/attribute_cache.h"

#include <cstddef>
#include <cstdint>

#include "host/internals/type_lookup.h"
#include "host/runtime.h"

namespace tolvane::host::cache {

namespace {

constexpr Tables& tables = runtime.attribute_caches;

std::size_t slot_of(const void* a, const void* b, std::size_t slots)
{
    const auto mixed = (reinterpret_cast<std::uintptr_t>(a) >> 4) ^ (reinterpret_cast<std::uintptr_t>(b) >> 3);
    return mixed % slots;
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

}  // namespace

PyObject* module_attribute(PyObject* module, PyObject* name)
{
    if (!plain_name(name)) return PyObject_GetAttr(module, name);
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    ModuleEntry& entry = tables.modules[slot_of(dict, name, Tables::module_slots)];
    if (entry.dict == dict && entry.name == name) return Py_NewRef(entry.value);

    PyObject* value = nullptr;
    const int found = PyDict_GetItemRef(dict, name, &value);
    if (found < 0) return nullptr;
    // A missing name may still come from a module __getattr__, and makes the host's error.
    if (found == 0) return PyObject_GetAttr(module, name);
    if (watch(dict)) {
        entry.dict = dict;
        Py_XSETREF(entry.name, Py_NewRef(name));
        entry.value = value;
    }
    return value;
}

PyObject* type_method(PyObject* object, PyObject* name)
{
    PyTypeObject* type = Py_TYPE(object);
    // The generic lookup, on an instance without an attribute dictionary: the type's answer
    // is the whole answer.
    if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_dictoffset != 0 ||
        PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) || !PyUnicode_CheckExact(name)) {
        return nullptr;
    }
    MethodEntry& entry = tables.methods[slot_of(type, name, Tables::method_slots)];
    const unsigned int version = internals::type_version(type);
    if (version != 0 && entry.type == type && entry.version == version && entry.name == name) return entry.method;

    if (version == 0 && !PyUnstable_Type_AssignVersionTag(type)) return nullptr;
    const unsigned int tag = internals::type_version(type);
    PyObject* found = internals::find_on_type(type, name);  // borrowed
    // Only what the host's method call would call unbound with the instance first; anything
    // else (a data descriptor, a plain class attribute) takes the generic lookup. A lookup that
    // ran code which changed the type is not remembered.
    if (!found || !PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR) ||
        internals::type_version(type) != tag) {
        return nullptr;
    }
    entry.type = type;
    entry.version = tag;
    Py_XSETREF(entry.name, Py_NewRef(name));
    entry.method = found;
    return found;
}

}  // namespace tolvane::host::cache
