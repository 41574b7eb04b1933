#pragma once
// The four methods of Tolvane, each defined in its own file with its code's description
// and its body, and the class statement that binds them.
#include <Python.h>

#include "host/code_objects.h"

namespace tolvane::signer {

extern const host::FunctionDefinition init_method;
extern const host::FunctionDefinition calculate_signature_method;
extern const host::FunctionDefinition build_canonicalized_parameters_method;
extern const host::FunctionDefinition calculate_content_md5_method;

// The class statement's line in the module's source: Tolvane.__firstlineno__.
inline constexpr int class_statement_line = 15;

// Runs the class statement against `module_dict` and returns the new class (a new
// reference), or nullptr with the exception set (the caller adds the module body's entry).
PyObject* make_tolvane_class(PyObject* module_dict, PyObject* module);

}  // namespace tolvane::signer
