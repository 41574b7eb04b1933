#include "callbacks/settings.h"

#include <cmath>

#include "callbacks/state.h"
#include "host/call.h"
#include "module/globals/host_modules.h"

namespace tolvane::callbacks {

namespace {

using host::Ref;

constexpr double default_timeout = 30.0;
// The HTTP client hands the timeout to the socket layer, which waits in poll() with an int
// of milliseconds: a longer wait wraps around (a report would time out at once, or never),
// and from about 9.2e9 seconds the conversion overflows outright. Whole seconds keep the
// rounding up to milliseconds inside the int.
constexpr double largest_timeout = 2147483.0;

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
// number above 0 and at most the largest timeout. Only the host's own errors of a failed
// conversion are swallowed.
Ref parse_timeout(PyObject* text)
{
    Ref value = Ref::steal(PyFloat_FromString(text));
    if (!value) {
        if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError)) PyErr_Clear();
        return Ref();
    }
    double seconds = PyFloat_AS_DOUBLE(value.get());
    if (!std::isfinite(seconds) || !(seconds > 0.0) || seconds > largest_timeout) return Ref();
    return value;
}

// Whether the secret can become the HMAC key. An undecodable byte in the environment
// reads back as a lone surrogate, which UTF-8 refuses; that error would carry the whole
// secret in its text, so it is dropped here and the caller names only the variable.
// 1 valid, 0 not, -1 with an exception set.
int is_valid_text(PyObject* value)
{
    if (!PyUnicode_Check(value)) return 1;  // os.environ gives text; anything else is signed as given
    if (PyUnicode_AsUTF8AndSize(value, nullptr)) return 1;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
    PyErr_Clear();
    return 0;
}

// Appends one fault's text, made by PyUnicode_FromFormat; -1 with an exception set.
template <typename... Args>
int add_fault(PyObject* faults, const char* format, Args... args)
{
    Ref text = Ref::steal(PyUnicode_FromFormat(format, args...));
    return text ? PyList_Append(faults, text.get()) : -1;
}

// Joins `items` with `separator`; an empty Ref with an exception set on failure.
Ref join(const char* separator, PyObject* items)
{
    Ref glue = Ref::steal(PyUnicode_FromString(separator));
    if (!glue) return {};
    return Ref::steal(PyUnicode_Join(glue.get(), items));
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

    // Each fault names its variable and the rule, never the value: a secret pasted into the
    // wrong variable must not reach a log.
    Ref faults = Ref::steal(PyList_New(0));
    if (!faults) return -1;
    if (PyList_GET_SIZE(missing.get()) > 0) {
        Ref missing_text = join(", ", missing.get());
        if (!missing_text) return -1;
        if (add_fault(faults.get(), "missing or empty environment variable(s): %U", missing_text.get()) < 0) {
            return -1;
        }
    }
    if (settings.secret) {
        int valid = is_valid_text(settings.secret.get());
        if (valid < 0) return -1;
        if (!valid && add_fault(faults.get(), "%U must be valid text (it holds a byte that does not decode)",
                                names.env_secret) < 0) {
            return -1;
        }
    }

    Ref timeout_text;
    if (read_variable(environ.get(), names.env_timeout, timeout_text) < 0) return -1;
    if (!timeout_text) {
        settings.timeout = Ref::steal(PyFloat_FromDouble(default_timeout));
        if (!settings.timeout) return -1;
    }
    else {
        settings.timeout = parse_timeout(timeout_text.get());
        if (PyErr_Occurred()) return -1;
        if (!settings.timeout &&
            add_fault(faults.get(), "%U must be a finite number of seconds above 0 and at most %d", names.env_timeout,
                      static_cast<int>(largest_timeout)) < 0) {
            return -1;
        }
    }

    if (PyList_GET_SIZE(faults.get()) == 0) return 0;
    Ref faults_text = join("; ", faults.get());
    if (!faults_text) return -1;
    Ref message = Ref::steal(PyUnicode_FromFormat("tolvane: %U", faults_text.get()));
    if (!message) return -1;
    PyErr_SetObject(PyExc_RuntimeError, message.get());
    return -1;
}

}  // namespace tolvane::callbacks
