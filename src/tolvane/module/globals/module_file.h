#pragma once
// The file that every code object of the module names, in the directory of the extension
// file: the module's source as its tracebacks show it. No such file exists on disk.
namespace tolvane::module {

inline constexpr const char* source_file = "tolvane.py";

}  // namespace tolvane::module
