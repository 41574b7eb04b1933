#include "host/call.h"
#include "host/names.h"
#include "host/periodic_check.h"
#include "host/ref.h"
#include "module/builtins.h"
#include "module/globals.h"
#include "signer/format_text.h"
#include "signer/methods.h"

namespace tolvane::signer {

using host::names;
using host::Ref;

namespace {

constexpr int loop_line = 62;

// A list stands for its first element, an empty one for the empty text; one level only.
Ref unpack_list(PyObject* value)
{
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return {};
    if (!truth) return Ref::borrow(names.empty);
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero) return {};
    return Ref::steal(PyObject_GetItem(value, zero.get()));
}

// urllib.parse.quote(str(value), safe=""), then the three replacements.
Ref percent_encode(host::Frame& frame, PyObject* value)
{
    frame.line(68);
    Ref parse = module::global_attribute(module::Global::urllib, names.parse);
    if (!parse) return {};
    Ref quote = host::get_attr(parse.get(), names.quote);
    if (!quote) return {};
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) return {};
    Ref quoted = host::call_with_keywords(quote.get(), host::keywords.quote, text.get(), names.empty);
    if (!quoted) return {};

    frame.line(69);
    PyObject* const replacements[][2] = {
        {names.plus, names.percent_20}, {names.star, names.percent_2A}, {names.percent_7E, names.tilde}};
    for (const auto& [from, to] : replacements) {
        quoted = host::call_method(quoted.get(), names.replace, from, to);
        if (!quoted) return {};
    }
    return quoted;
}

// One item: the formatted name, "=", the formatted encoded value.
Ref parameter_item(PyObject* key, PyObject* encoded)
{
    Ref name = format_text(key);
    if (!name) return {};
    Ref value = format_text(encoded);
    if (!value) return {};
    Ref head = Ref::steal(PyUnicode_Concat(name.get(), names.equals));
    if (!head) return {};
    return Ref::steal(PyUnicode_Concat(head.get(), value.get()));
}

}  // namespace

PyObject* build_canonicalized_parameters_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* params = args[1];

    frame.line(57);
    const int truth = PyObject_IsTrue(params);
    if (truth < 0) return frame.fail();
    if (!truth) return Py_NewRef(names.empty);

    frame.line(60);
    Ref sorted = module::builtin_sorted();
    Ref keys = host::call_method(params, names.keys);
    if (!keys) return frame.fail();
    Ref sorted_keys = host::call(sorted.get(), keys.get());
    if (!sorted_keys) return frame.fail();
    keys.reset();

    frame.line(61);
    Ref parts = Ref::steal(PyList_New(0));
    if (!parts) return frame.fail();

    frame.line(loop_line);
    Ref iterator = Ref::steal(PyObject_GetIter(sorted_keys.get()));
    if (!iterator) return frame.fail();
    for (;;) {
        frame.line(loop_line);
        Ref key = Ref::steal(PyIter_Next(iterator.get()));
        if (!key) {
            if (PyErr_Occurred()) return frame.fail();
            break;
        }

        frame.line(63);
        Ref value = Ref::steal(PyObject_GetItem(params, key.get()));
        if (!value) return frame.fail();

        frame.line(64);
        const int is_list = PyObject_IsInstance(value.get(), reinterpret_cast<PyObject*>(&PyList_Type));
        if (is_list < 0) return frame.fail();
        if (is_list) {
            frame.line(65);
            value = unpack_list(value.get());
            if (!value) return frame.fail();
        }

        Ref encoded = percent_encode(frame, value.get());
        if (!encoded) return frame.fail();

        frame.line(72);
        Ref item = parameter_item(key.get(), encoded.get());
        if (!item || PyList_Append(parts.get(), item.get()) < 0) return frame.fail();

        // The back edge of the loop: what the interpreter checks there, this loop checks too.
        frame.line(loop_line);
        if (host::periodic_check() < 0) return frame.fail();
    }

    frame.line(73);
    PyObject* joined = PyUnicode_Join(names.ampersand, parts.get());
    if (!joined) return frame.fail();
    return joined;
}

}  // namespace tolvane::signer
