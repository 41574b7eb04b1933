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
    PyObject* environ;
    PyObject* Counter;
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
    // Built-ins reached by name.
    PyObject* open;
    PyObject* sorted;
    PyObject* format;
    // Fixed texts.
    PyObject* empty;
    PyObject* utf_8;
    PyObject* dot;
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
};

extern Names names;

// Fills `names`; -1 with an exception set. Safe to call again: later calls do nothing.
int intern_names();

}  // namespace tolvane::host
