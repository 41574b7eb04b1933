#pragma once
// Module-global resolution: the current module's dictionary first, then the host's
// builtins dictionary, nothing else. One routine serves every global the module's code
// reads; the table of those globals is the enum below and its names.
#include <Python.h>

#include <cstddef>

#include "host/ref.h"

namespace tolvane::module {

// Every module global that the module's functions read.
enum class Global : std::size_t {
    hashlib, base64, requests, time, pickle, Tolvane, json, hmac, urllib,
    module_name,  // __name__
};
inline constexpr std::size_t global_count = static_cast<std::size_t>(Global::module_name) + 1;

// The object bound to the global, borrowed for immediate use, or nullptr with no exception
// set when the name is bound nowhere (or with one set when a key's comparison raised).
PyObject* lookup(Global global);

// The resolvers, each bound to one name.
inline PyObject* lookup_hashlib() { return lookup(Global::hashlib); }
inline PyObject* lookup_base64() { return lookup(Global::base64); }
inline PyObject* lookup_requests() { return lookup(Global::requests); }
inline PyObject* lookup_time() { return lookup(Global::time); }
inline PyObject* lookup_pickle() { return lookup(Global::pickle); }
inline PyObject* lookup_Tolvane() { return lookup(Global::Tolvane); }
inline PyObject* lookup_json() { return lookup(Global::json); }

// The global as a new reference (a callee that rebinds it cannot free it under us), or an
// empty Ref with the host's NameError set when it is bound nowhere.
host::Ref global(Global global);

// global.attribute. The global itself is dropped once the attribute is taken.
host::Ref global_attribute(Global global, PyObject* attribute);

// The global's name (interned, borrowed).
PyObject* global_name(Global global);

// Makes `module` the current module (step 1 of every run of the module body).
int set_current_module(PyObject* module);

}  // namespace tolvane::module
