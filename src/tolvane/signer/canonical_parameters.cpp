#include "host/call.h"
#include "host/fast_text.h"
#include "host/frame.h"
#include "host/ref.h"
#include "module/globals/builtins.h"
#include "module/globals/globals.h"
#include "module/globals/module_file.h"
#include "signer/format_text.h"
#include "signer/methods.h"
#include "signer/state.h"

namespace tolvane::signer {

using host::Ref;

namespace {

constexpr int first_line = 56;
constexpr int empty_test_line = 57;
constexpr int sort_keys_line = 60;
constexpr int new_parts_line = 61;
constexpr int loop_line = 62;
constexpr int read_value_line = 63;
constexpr int list_test_line = 64;
constexpr int first_element_line = 65;
constexpr int quote_line = 68;
constexpr int replace_line = 69;
constexpr int append_item_line = 72;
constexpr int join_line = 73;

constexpr const char* parameters[] = {"self", "params"};
constexpr const char* locals[] = {"sorted_keys", "parts", "key", "value", "encoded_val"};
constexpr int step_lines[] = {
    empty_test_line, sort_keys_line, new_parts_line, loop_line, read_value_line, list_test_line,
    first_element_line, quote_line, replace_line, append_item_line, join_line,
};

// isinstance(value, list). The host's test also consults the value's __class__; for its own
// scalar types that cannot be replaced and none of them is a list, so the answer is known.
int is_list_instance(PyObject* value)
{
    if (PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
        PyBool_Check(value) || value == Py_None || PyBytes_CheckExact(value) || PyTuple_CheckExact(value)) {
        return 0;
    }
    return PyObject_IsInstance(value, reinterpret_cast<PyObject*>(&PyList_Type));
}

// A list stands for its first element, an empty one for the empty text; one level only.
Ref unpack_list(PyObject* value)
{
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return {};
    if (!truth) return Ref::borrow(names.empty);
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero) return {};
    // An ordinary item lookup, so a list subclass with its own __getitem__ decides the result.
    // ["a", "b"] gives "a"; [[1, 2]] gives [1, 2], which is then encoded as the text "[1, 2]".
    return Ref::steal(PyObject_GetItem(value, zero.get()));
}

// urllib.parse.quote(str(value), safe=""), then the three replacements.
Ref percent_encode(host::Frame& frame, PyObject* value)
{
    frame.line(quote_line);
    Ref parse = module::global_attribute(module::Global::urllib, names.parse);
    if (!parse) return {};
    Ref quote = host::get_attr(parse.get(), names.quote);
    if (!quote) return {};
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) return {};
    Ref quoted = host::call_with_keywords(quote.get(), state.quote_keywords, text.get(), names.empty);
    if (!quoted) return {};

    frame.line(replace_line);
    PyObject* const replacements[][2] = {
        {names.plus, names.percent_20}, {names.star, names.percent_2A}, {names.percent_7E, names.tilde}};
    for (const auto& [from, to] : replacements) {
        quoted = host::fast::replace(quoted.get(), from, to);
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
    PyObject* pieces[] = {name.get(), names.equals, value.get()};
    return host::fast::concat(pieces);
}

PyObject* build_canonicalized_parameters_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* params = args[1];

    frame.line(empty_test_line);
    // An exact dict is true when it is not empty, as the host's truth test finds.
    const int truth = PyDict_CheckExact(params) ? PyDict_GET_SIZE(params) != 0 : PyObject_IsTrue(params);
    if (truth < 0) return frame.fail();
    if (!truth) return Py_NewRef(names.empty);

    frame.line(sort_keys_line);
    Ref sorted = module::builtin_sorted();
    Ref keys = host::fast::keys(params);
    if (!keys) return frame.fail();
    Ref sorted_keys = host::call(sorted.get(), keys.get());
    if (!sorted_keys) return frame.fail();
    keys.reset();

    frame.line(new_parts_line);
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

        frame.line(read_value_line);
        Ref value = Ref::steal(PyObject_GetItem(params, key.get()));
        if (!value) return frame.fail();

        frame.line(list_test_line);
        const int is_list = is_list_instance(value.get());
        if (is_list < 0) return frame.fail();
        if (is_list) {
            frame.line(first_element_line);
            value = unpack_list(value.get());
            if (!value) return frame.fail();
        }

        Ref encoded = percent_encode(frame, value.get());
        if (!encoded) return frame.fail();

        frame.line(append_item_line);
        Ref item = parameter_item(key.get(), encoded.get());
        if (!item || PyList_Append(parts.get(), item.get()) < 0) return frame.fail();

        if (frame.back_edge(loop_line) < 0) return frame.fail();
    }

    frame.line(join_line);
    PyObject* joined = PyUnicode_Join(names.ampersand, parts.get());
    if (!joined) return frame.fail();
    return joined;
}

}  // namespace

const host::FunctionDefinition build_canonicalized_parameters_method{
    .code = {.name = "build_canonicalized_parameters", .qualname = "Tolvane.build_canonicalized_parameters",
             .file = module::source_file, .parameters = parameters, .locals = locals, .first_line = first_line,
             .step_lines = step_lines},
    .body = build_canonicalized_parameters_body,
};

}  // namespace tolvane::signer
