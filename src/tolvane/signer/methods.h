#pragma once
// The bodies of the four methods of Tolvane, and the class statement that binds them.
#include <Python.h>

#include "host/frame.h"

namespace tolvane::signer {

PyObject* init_body(host::Frame& frame, PyObject* const* args);
PyObject* calculate_signature_body(host::Frame& frame, PyObject* const* args);
PyObject* build_canonicalized_parameters_body(host::Frame& frame, PyObject* const* args);
PyObject* calculate_content_md5_body(host::Frame& frame, PyObject* const* args);

// Runs the class statement against `module_dict` and returns the new class (a new
// reference), or nullptr with the exception set (the caller adds the line-15 entry).
PyObject* make_tolvane_class(PyObject* module_dict, PyObject* module);

}  // namespace tolvane::signer
