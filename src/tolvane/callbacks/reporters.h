#pragma once
// The four reporters, each one row of a table: its function, its path and its report keys.
#include <cstddef>
#include <span>

#include "host/code_objects.h"

namespace tolvane::callbacks {

struct ReporterDefinition {
    host::FunctionDefinition function;
    const char* path;                   // signed, and appended to the base URL
    std::span<const char* const> keys;  // report keys, one per parameter, in parameter order
};

inline constexpr std::size_t reporter_count = 4;

// In the order the module body binds them.
extern const ReporterDefinition reporter_definitions[reporter_count];

}  // namespace tolvane::callbacks
