#pragma once
// The runtime's process-wide state, in one place: its interned names, the C functions behind
// the built-in types' methods it calls, its attribute caches, the code objects it made, the host's own function
// vectorcall and the modules that function objects keep alive. Written only with the
// interpreter lock held; made ready by ready_runtime() on the path that start-up runs once per
// process, and kept until the process ends.
#include <Python.h>

#include <array>
#include <cstddef>
#include <unordered_map>

#include "host/attribute_cache.h"
#include "host/code_objects.h"
#include "host/fast_text.h"
#include "host/names.h"

namespace tolvane::host {

// Room for every code object of the module (the module body and its functions).
inline constexpr std::size_t max_codes = 16;

struct Runtime {
    Names names{};
    fast::TextMethods text_methods{};
    cache::Tables attribute_caches{};
    std::array<Code, max_codes> codes{};
    std::size_t code_count = 0;
    // The host's own vectorcall for functions, taken from the first function made: a
    // function whose __code__ was replaced by its user runs that code as any function would.
    vectorcallfunc host_vectorcall = nullptr;
    // Each function object keeps the module object whose run created it alive. The host's
    // function layout has no room for it, so the references live here, visited and cleared
    // with the function by the garbage collector.
    std::unordered_map<PyObject*, PyObject*> creating_modules;
};

extern Runtime runtime;

// The runtime's names, for every layer.
inline constexpr const Names& names = runtime.names;

// Interns the names, takes the text methods and readies the function type; -1 with an
// exception set.
int ready_runtime();

}  // namespace tolvane::host
