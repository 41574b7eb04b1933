#pragma once
// One report, as every reporter makes it: settings, signer, timestamp, the signed JSON
// body, the post and the decoded reply. The reporters differ only in what ReportShape says.
#include <Python.h>

#include <cstddef>

#include "host/code_objects.h"
#include "host/frame.h"
#include "host/names.h"

namespace tolvane::callbacks {

struct ReportShape {
    host::Code code;                    // the reporter's code object: its first line anchors every step
    PyObject* host::Names::*path;       // the path that is signed and appended to the base URL
    PyObject* host::Names::* const* keys;  // report keys, one per parameter, in parameter order
    std::size_t key_count;
};

// Runs the report for the bound parameters `args` (key_count of them) in the reporter's
// own frame. A new reference to the decoded reply, or nullptr with the failing step's
// traceback entry added.
PyObject* run_report(host::Frame& frame, const ReportShape& shape, PyObject* const* args);

}  // namespace tolvane::callbacks
