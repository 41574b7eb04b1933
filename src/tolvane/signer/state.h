#pragma once
// The signer's process-wide state, in one place: its interned names and texts and the code
// objects of the class's four methods. Written only with the interpreter lock held; made
// ready by ready() on the path that start-up runs once per process.
#include <Python.h>

#include "host/code_objects.h"

namespace tolvane::signer {

struct Names {
    // Attribute and method names.
    PyObject* parse;
    PyObject* quote;
    PyObject* new_;
    PyObject* sha1;
    PyObject* md5;
    PyObject* update;
    PyObject* digest;
    PyObject* b64encode;
    PyObject* secret;
    PyObject* build_canonicalized_parameters;
    PyObject* calculate_content_md5;
    PyObject* safe;  // quote's keyword
    // Fixed texts.
    PyObject* class_name;
    PyObject* empty;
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
};

struct SignerState {
    Names names{};
    PyObject* quote_keywords = nullptr;  // ("safe",)
    // The methods' code objects, in the order the class statement binds them.
    const host::Code* methods[4] = {};
};

extern SignerState state;

inline constexpr const Names& names = state.names;

// Interns the names and makes the methods' code objects, their file in `directory` (or
// nullptr); -1 with an exception set.
int ready(PyObject* directory);

}  // namespace tolvane::signer
