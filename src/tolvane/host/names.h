#pragma once
// Interned names: the language's dunder names and the built-in types' methods that the
// runtime calls, which every layer may use, and the one
// way every layer interns the names and fixed texts it hands to the host: a struct of
// PyObject* fields filled from a constexpr table, once per process. Interned keys take the
// pointer-equality fast path in dictionaries, attribute lookups and argument binding.
#include <Python.h>

#include <cstddef>
#include <utility>

namespace tolvane::host {

// The language's own names, for every layer.
struct Names {
    PyObject* dunder_name;
    PyObject* dunder_module;
    PyObject* dunder_qualname;
    PyObject* dunder_firstlineno;
    PyObject* dunder_static_attributes;
    PyObject* dunder_builtins;
    PyObject* dunder_doc;
    PyObject* dunder_package;
    PyObject* dunder_import;
    PyObject* dunder_file;
    PyObject* dunder_enter;
    PyObject* dunder_exit;
    PyObject* dunder_fspath;
    // The methods of the host's text, bytes and dictionary types that host/fast_text.h
    // calls, and the texts they take, for the generic call on other objects.
    PyObject* lower;
    PyObject* upper;
    PyObject* strip;
    PyObject* replace;
    PyObject* encode;
    PyObject* decode;
    PyObject* get;
    PyObject* keys;
    PyObject* utf_8;
    PyObject* empty;
};

template <typename Fields>
using NameTable = std::pair<PyObject* Fields::*, const char*>;

// Sets each field that `table` lists to its text, interned. -1 with an exception set.
template <typename Fields, std::size_t count>
int intern_names(Fields& fields, const NameTable<Fields> (&table)[count])
{
    for (auto [field, text] : table) {
        // Interned strings live for the whole process, like the tables themselves.
        if (!(fields.*field = PyUnicode_InternFromString(text))) return -1;
    }
    return 0;
}

// Fills the runtime's names; -1 with an exception set.
int intern_runtime_names(Names& names);

}  // namespace tolvane::host
