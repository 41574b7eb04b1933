#include "callbacks/settings.h"

#include <cmath>

#include "callbacks/state.h"
#include "host/call.h"
#include "module/globals/host_modules.h"

namespace tolvane::callbacks {

namespace {

using host::Ref;

constexpr double default_timeout = 30.0;

// Fills `value` with the variable's value, or leaves it empty when the variable is absent
// or the empty text (a deployment that blanks a variable has not set it). -1 when the
// lookup itself fails.
int read_variable(PyObject* environ, PyObject* key, Ref& value)
{
    PyObject* found = nullptr;
    int status = PyMapping_GetOptionalItem(environ, key, &found);
    if (status < 0) return -1;
    value = Ref::steal(found);
    if (value && PyUnicode_Check(value.get()) && PyUnicode_GET_LENGTH(value.get()) == 0) value.reset();
    return 0;
}

// The timeout as a float, or an empty Ref (no exception) when the text is no finite
// number above 0. Only the host's own errors of a failed conversion are swallowed.
Ref parse_timeout(PyObject* text)
{
    Ref value = Ref::steal(PyFloat_FromString(text));
    if (!value) {
        if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError)) PyErr_Clear();
        return Ref();
    }
    double seconds = PyFloat_AS_DOUBLE(value.get());
    if (!std::isfinite(seconds) || !(seconds > 0.0)) return Ref();
    return value;
}

}  // namespace

int read_settings(Settings& settings)
{
    Ref environ = host::get_attr(module::host_os(), names.environ);
    if (!environ) return -1;

    struct Required {
        PyObject* name;
        Ref* slot;
    };
    const Required required[] = {
        {names.env_base_url, &settings.base_url},
        {names.env_secret, &settings.secret},
        {names.env_nonce, &settings.nonce},
        {names.env_app_id, &settings.app_id},
    };
    Ref missing = Ref::steal(PyList_New(0));
    if (!missing) return -1;
    for (const Required& setting : required) {
        if (read_variable(environ.get(), setting.name, *setting.slot) < 0) return -1;
        if (!*setting.slot && PyList_Append(missing.get(), setting.name) < 0) return -1;
    }

    Ref timeout_text;
    if (read_variable(environ.get(), names.env_timeout, timeout_text) < 0) return -1;
    Ref bad_timeout;  // the rejected text, shown so the operator sees what was wrong
    if (!timeout_text) {
        settings.timeout = Ref::steal(PyFloat_FromDouble(default_timeout));
        if (!settings.timeout) return -1;
    }
    else {
        settings.timeout = parse_timeout(timeout_text.get());
        if (PyErr_Occurred()) return -1;
        if (!settings.timeout) bad_timeout = std::move(timeout_text);
    }

    bool any_missing = PyList_GET_SIZE(missing.get()) > 0;
    if (!any_missing && !bad_timeout) return 0;
    Ref missing_text;
    if (any_missing) {
        Ref separator = Ref::steal(PyUnicode_FromString(", "));
        if (!separator) return -1;
        missing_text = Ref::steal(PyUnicode_Join(separator.get(), missing.get()));
        if (!missing_text) return -1;
    }
    Ref message;
    if (any_missing && bad_timeout) {
        message = Ref::steal(PyUnicode_FromFormat(
            "tolvane: missing or empty environment variable(s): %U; TOLVANE_TIMEOUT must be a finite "
            "number of seconds above 0, got %R",
            missing_text.get(), bad_timeout.get()));
    }
    else if (any_missing) {
        message = Ref::steal(
            PyUnicode_FromFormat("tolvane: missing or empty environment variable(s): %U", missing_text.get()));
    }
    else {
        message = Ref::steal(PyUnicode_FromFormat(
            "tolvane: TOLVANE_TIMEOUT must be a finite number of seconds above 0, got %R", bad_timeout.get()));
    }
    if (!message) return -1;
    PyErr_SetObject(PyExc_RuntimeError, message.get());
    return -1;
}

}  // namespace tolvane::callbacks
