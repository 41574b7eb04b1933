#pragma once
// Attribute lookups remembered between calls, each dropped by the one event that could change
// its answer, so that a rebinding, a deletion or a new subclass is seen at the next lookup:
// - an exact module's attribute, kept until its dictionary changes (a dictionary watcher on
//   every module dictionary read through here, one watcher for all);
// - what a type yields for a method name, kept under the type's version tag, which the host
//   changes whenever the type or one of its bases is changed; used for an instance that has no
//   attribute dictionary of its own, or whose managed one is asked at each lookup whether it
//   holds the name, so that nothing on the instance shadows the method unseen.
#include <Python.h>

#include <cstddef>

namespace tolvane::host::cache {

// The tables, kept in the runtime's state. Both are two-way: a key has two neighbouring
// entries, chosen by its two pointers. Values are borrowed from the dictionary that holds
// them, which is safe while the entry is valid; the names are held, so that an entry's name
// can never be a freed text's address reused.
struct ModuleEntry {
    PyObject* dict = nullptr;  // nullptr: empty
    PyObject* name = nullptr;
    PyObject* value = nullptr;
};

struct MethodEntry {
    PyTypeObject* type = nullptr;  // nullptr: empty
    unsigned int version = 0;
    PyObject* name = nullptr;
    PyObject* method = nullptr;
};

struct Tables {
    static constexpr std::size_t module_slots = 32;
    static constexpr std::size_t method_slots = 64;
    ModuleEntry modules[module_slots];
    MethodEntry methods[method_slots];
    // -1 until the first use, -2 when the host had no watcher left (nothing is then remembered).
    int module_watcher = -1;
};

// module.name for an exact module: a new reference, or nullptr with an exception set.
PyObject* module_attribute(PyObject* module, PyObject* name);

// The function or method descriptor that object.name(...) calls with object first, when the
// lookup is answered by object's type alone; borrowed, or nullptr (no exception set) when the
// generic lookup must run.
PyObject* type_method(PyObject* object, PyObject* name);

}  // namespace tolvane::host::cache
