#pragma once
// Code objects made from the descriptions that the module's folders give of their functions,
// and what the runtime keeps of each: the code objects name the module body and every
// function in frames and tracebacks. Each is made once per process and shared by every run
// of the module body.
#include <Python.h>

#include <cstddef>
#include <span>

namespace tolvane::host {

class Frame;

// A function body. `args` holds the bound parameters, in order (borrowed; defaults already
// applied). Returns a new reference, or nullptr with an exception set whose traceback
// already has this frame's entry (through frame.fail()).
using Body = PyObject* (*)(Frame& frame, PyObject* const* args);

struct CodeDescription {
    const char* name;
    const char* qualname;
    const char* file;                         // a file name in the extension file's directory
    std::span<const char* const> parameters;  // all positional-or-keyword
    std::span<const char* const> locals = {}; // the variable names after the parameters
    int first_line;
    std::span<const int> step_lines;          // every line at which a step of the code reports
    bool module_level = false;                // the module body's code: no function flags
};

// A function as its folder defines it: its code and the body that runs in its frame.
struct FunctionDefinition {
    CodeDescription code;
    Body body;
};

// The most parameters any function has room for in the argument binder.
inline constexpr int max_parameters = 16;

// A code object the runtime made, with what the runtime reads of it. Lives for the process.
struct Code {
    PyCodeObject* object = nullptr;
    PyObject* name = nullptr;            // interned
    PyObject* qualname = nullptr;        // interned
    PyObject* parameter_names = nullptr; // a tuple of interned names, in parameter order
    int argcount = 0;
    int first_line = 0;
    int line_count = 0;                  // the code spans first_line .. first_line + line_count - 1
    std::span<const int> step_lines;
    Body body = nullptr;                 // nullptr for the module body
    std::size_t index = 0;               // its place among the runtime's code objects
};

// Makes the code object of `description` (file name: `directory`, "/", description.file, or
// the file name alone when `directory` is nullptr), for functions that run `body`.
// Borrowed, valid for the process; nullptr with an exception set.
const Code* make_code(const CodeDescription& description, PyObject* directory, Body body = nullptr);
inline const Code* make_code(const FunctionDefinition& definition, PyObject* directory)
{
    return make_code(definition.code, directory, definition.body);
}

}  // namespace tolvane::host
