#pragma once
// The callback client's process-wide state, in one place: its interned names and texts, the
// keyword names of its calls, the four reporters ready to run and the last-id store's code
// objects. Written only with the interpreter lock held; made ready by ready() on the path
// that start-up runs once per process.
#include <Python.h>

#include "callbacks/report.h"
#include "callbacks/reporters.h"
#include "host/code_objects.h"

namespace tolvane::callbacks {

struct Names {
    // Attribute and method names.
    PyObject* calculate_signature;
    PyObject* time;
    PyObject* dumps;
    PyObject* loads;
    PyObject* post;
    PyObject* text;
    PyObject* exists;
    PyObject* dump;
    PyObject* load;
    // The stream's methods and the os functions of a save through a temporary file.
    PyObject* flush;
    PyObject* fileno;
    PyObject* fsync;
    PyObject* open;
    PyObject* close;
    PyObject* stat;
    PyObject* st_mode;
    PyObject* realpath;
    PyObject* dirname;
    PyObject* join;
    PyObject* chmod;
    PyObject* chown;
    PyObject* st_uid;
    PyObject* st_gid;
    PyObject* replace;
    PyObject* unlink;
    PyObject* environ;
    // Keyword names.
    PyObject* method;
    PyObject* uri;
    PyObject* headers;
    PyObject* params;
    PyObject* body_str;
    PyObject* json;
    PyObject* timeout;
    // The wire protocol's header names and fixed values.
    PyObject* x_api_signature_nonce;
    PyObject* x_api_signature_version;
    PyObject* x_timestamp;
    PyObject* x_app_id;
    PyObject* x_signature;
    PyObject* version_1_0;
    PyObject* post_method;
    // The settings' environment variables.
    PyObject* env_base_url;
    PyObject* env_secret;
    PyObject* env_nonce;
    PyObject* env_app_id;
    PyObject* env_timeout;
    // The last-id store's texts.
    PyObject* mode_wb;
    PyObject* mode_rb;
    PyObject* no_file_marker;
    PyObject* default_last_id_file;
};

struct CallbacksState {
    Names names{};
    // The keyword names of the calls that pass keywords, in the order they pass them.
    PyObject* signature_keywords = nullptr;  // method, uri, headers, params, body_str
    PyObject* post_keywords = nullptr;       // headers, json, timeout
    Report reports[reporter_count] = {};
    const host::Code* save_last_id = nullptr;
    const host::Code* load_last_id = nullptr;
};

extern CallbacksState state;

inline constexpr const Names& names = state.names;

// Interns the names and texts and makes the six functions' code objects, their file in
// `directory` (or nullptr); -1 with an exception set.
int ready(PyObject* directory);

}  // namespace tolvane::callbacks
