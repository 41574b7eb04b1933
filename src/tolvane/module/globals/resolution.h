#pragma once
// Global resolution's process-wide state, in one place: the current module, the host's
// builtins, the host modules and built-ins held from their first use, the names of the
// globals and the cache of their resolutions. Written only with the interpreter lock held;
// made ready by ready_resolution() on the path that start-up runs once per process.
#include <Python.h>

#include "module/globals/globals.h"

namespace tolvane::module {

struct Resolution {
    // The module object on which the module body last began to run, and its dictionary:
    // every function, whichever run made it, resolves its globals there.
    PyObject* current_module = nullptr;
    PyObject* current_dict = nullptr;
    // The host's builtins module and its dictionary, taken at the first start-up.
    PyObject* builtins_module = nullptr;
    PyObject* builtins_dict = nullptr;
    // The host's sys and os modules and os.path, each taken once.
    PyObject* sys_module = nullptr;
    PyObject* os_module = nullptr;
    PyObject* os_path = nullptr;
    // The built-in format, held from its first use.
    PyObject* format = nullptr;
    // Whether the held format is the host's own built-in (set when it is taken).
    bool format_is_host_format = false;

    // The names of the globals (the Global enum's order), interned.
    PyObject* global_names[global_count] = {};
    // A cached resolution: the object found (borrowed from the dictionary that holds it) or
    // nothing. Dictionary watchers on the module and builtins dictionaries drop every slot
    // before any change to either, so a slot never outlives the entry it copied: a
    // rebinding or deletion is seen at the next read.
    struct Cached {
        PyObject* value = nullptr;
        bool valid = false;
    };
    Cached cache[global_count] = {};
    int watcher = -1;

    // The names under which the built-ins and os.path are reached.
    struct Names {
        PyObject* sorted;
        PyObject* format;
        PyObject* open;
        PyObject* path;
    } names{};
};

extern Resolution resolution;

// Interns the names, takes the host's builtins and watches its dictionary; -1 with an
// exception set.
int ready_resolution();

// Drops every cached resolution (globals.cpp).
void forget_resolutions();

}  // namespace tolvane::module
