#pragma once
// Every name and fixed text that the C++ code hands to the host, interned once per process.
// Interned keys take the pointer-equality fast path in dictionaries and attribute lookups.
#include <Python.h>

namespace tolvane::host {

struct Names {
    // Attribute and method names.
    PyObject* get;
    PyObject* upper;
    PyObject* lower;
    PyObject* encode;
    PyObject* decode;
    PyObject* strip;
    PyObject* keys;
    PyObject* replace;
    PyObject* parse;
    PyObject* quote;
    PyObject* new_;
    PyObject* sha1;
    PyObject* md5;
    PyObject* update;
    PyObject* digest;
    PyObject* b64encode;
    PyObject* secret;
    PyObject* calculate_signature;
    PyObject* build_canonicalized_parameters;
    PyObject* calculate_content_md5;
    PyObject* time;
    PyObject* dumps;
    PyObject* loads;
    PyObject* post;
    PyObject* text;
    PyObject* path;
    PyObject* exists;
    // The last-id store: pickle's functions, the stream's methods and the os functions of a
    // save through a temporary file (os.open and os.replace use `open` and `replace`).
    PyObject* dump;
    PyObject* load;
    PyObject* flush;
    PyObject* fileno;
    PyObject* fsync;
    PyObject* stat;
    PyObject* st_mode;
    PyObject* realpath;
    PyObject* dirname;
    PyObject* join;
    PyObject* chmod;
    PyObject* chown;
    PyObject* st_uid;
    PyObject* st_gid;
    PyObject* unlink;
    PyObject* close;
    PyObject* environ;
    PyObject* Counter;
    // Module globals read by the functions (time and json are above and below).
    PyObject* hashlib;
    PyObject* base64;
    PyObject* hmac;
    PyObject* urllib;
    PyObject* requests;
    PyObject* pickle;
    // Keyword argument names.
    PyObject* safe;
    PyObject* method;
    PyObject* uri;
    PyObject* headers;
    PyObject* params;
    PyObject* body_str;
    PyObject* json;
    PyObject* timeout;
    // Dunder names.
    PyObject* dunder_name;
    PyObject* dunder_module;
    PyObject* dunder_qualname;
    PyObject* dunder_firstlineno;
    PyObject* dunder_static_attributes;
    PyObject* dunder_builtins;
    PyObject* dunder_doc;
    PyObject* dunder_package;
    PyObject* dunder_import;
    PyObject* dunder_file;
    PyObject* dunder_enter;
    PyObject* dunder_exit;
    PyObject* dunder_fspath;
    // Built-ins reached by name.
    PyObject* open;
    PyObject* sorted;
    PyObject* format;
    // Fixed texts.
    PyObject* empty;
    PyObject* utf_8;
    PyObject* colon;
    PyObject* newline;
    PyObject* equals;
    PyObject* ampersand;
    PyObject* plus;
    PyObject* percent_20;
    PyObject* star;
    PyObject* percent_2A;
    PyObject* percent_7E;
    PyObject* tilde;
    PyObject* accept;
    PyObject* x_api_signature_nonce;
    PyObject* x_api_signature_version;
    PyObject* x_timestamp;
    PyObject* x_app_id;
    PyObject* x_signature;
    PyObject* version_1_0;
    PyObject* post_method;
    PyObject* tolvane_class_name;
    PyObject* mode_wb;
    PyObject* mode_rb;
    PyObject* no_file_marker;
    PyObject* default_last_id_file;
    // The reporters: their settings' variable names, their paths and the keys of their
    // report dictionaries.
    PyObject* env_base_url;
    PyObject* env_secret;
    PyObject* env_nonce;
    PyObject* env_app_id;
    PyObject* env_timeout;
    PyObject* path_qel3d;
    PyObject* path_retarget;
    PyObject* path_trainsim;
    PyObject* path_lefttime;
    PyObject* key_userId;
    PyObject* key_taskId;
    PyObject* key_videoName;
    PyObject* key_trainState;
    PyObject* key_leftTime;
    PyObject* key_ptUrl;
    PyObject* key_gifUrl;
    PyObject* key_retCsvUrl;
    PyObject* key_onnxUrl;
    PyObject* key_npzUrl;
    PyObject* key_simCsvUrl;
    PyObject* key_duration;
    PyObject* key_trainCode;
    PyObject* key_trainMsg;
};

extern Names names;

// The keyword-name tuples of the calls that pass keywords, in the order they pass them.
struct Keywords {
    PyObject* quote;                // safe
    PyObject* calculate_signature;  // method, uri, headers, params, body_str
    PyObject* post;                 // headers, json, timeout
};

extern Keywords keywords;

// Fills `names` and `keywords`; -1 with an exception set. Safe to call again: later calls
// do nothing.
int intern_names();

}  // namespace tolvane::host
