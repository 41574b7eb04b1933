/*
 * Declares the entry points that take a reporter's frame and bound parameters and return the
 * decoded reply, or nullptr on failure.
 */
#pragma once
// The four reporters' bodies.
#include <Python.h>

#include "host/frame.h"

namespace tolvane::callbacks {

PyObject* call_back_qel3d_body(host::Frame& frame, PyObject* const* args);
PyObject* call_back_retarget_body(host::Frame& frame, PyObject* const* args);
PyObject* call_back_trainsim_body(host::Frame& frame, PyObject* const* args);
PyObject* call_back_lefttime_body(host::Frame& frame, PyObject* const* args);

}  // namespace tolvane::callbacks
