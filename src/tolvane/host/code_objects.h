#pragma once
// The eleven code objects that name the module body and every function in frames and
// tracebacks. They are made once per process and shared by every run of the module body.
#include <Python.h>

#include <cstddef>

namespace tolvane::host {

enum class Code : std::size_t {
    module_body,
    tolvane_init,
    calculate_signature,
    build_canonicalized_parameters,
    calculate_content_md5,
    call_back_qel3d,
    call_back_retarget,
    call_back_trainsim,
    call_back_lefttime,
    save_last_id,
    load_last_id,
};
inline constexpr std::size_t code_count = 11;
// The most parameters any function has room for in the argument binder.
inline constexpr int max_parameters = 16;

// Makes all code objects on the first call (file name: `directory` + "/tolvane.py");
// later calls do nothing. -1 with an exception set.
int make_code_objects(PyObject* directory);

// Borrowed; valid once make_code_objects has succeeded.
PyCodeObject* code_object(Code which);

// The function's first line, as its code object records it.
int first_line(Code which);

// The function's name, as its code object records it (borrowed).
PyObject* code_name(Code which);

}  // namespace tolvane::host
