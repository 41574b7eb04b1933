#pragma once
// The last-id store's bodies.
#include <Python.h>

#include "host/frame.h"

namespace tolvane::callbacks {

PyObject* save_last_id_body(host::Frame& frame, PyObject* const* args);
PyObject* load_last_id_body(host::Frame& frame, PyObject* const* args);

}  // namespace tolvane::callbacks
