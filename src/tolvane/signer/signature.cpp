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

constexpr int header_loop_line = 30;

// The pieces joined with no separator, in one pass.
template <std::size_t N>
Ref join_texts(PyObject* const (&pieces)[N])
{
    Ref tuple = Ref::steal(PyTuple_New(N));
    if (!tuple) return {};
    for (std::size_t i = 0; i < N; ++i) {
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), Py_NewRef(pieces[i]));
    }
    return Ref::steal(PyUnicode_Join(names.empty, tuple.get()));
}

// headers.get(name, ""), the attribute fetched afresh at each call.
Ref header_value(PyObject* headers, PyObject* name)
{
    return host::call_method(headers, names.get, name, names.empty);
}

// "<lower-cased name>:<value>\n", both converted to text.
Ref header_line(PyObject* header_dict, PyObject* key)
{
    Ref lowered = host::call_method(key, names.lower);
    if (!lowered) return {};
    Ref name = format_text(lowered.get());
    if (!name) return {};
    Ref value = Ref::steal(PyObject_GetItem(header_dict, key));
    if (!value) return {};
    Ref value_text = format_text(value.get());
    if (!value_text) return {};
    PyObject* pieces[] = {name.get(), names.colon, value_text.get(), names.newline};
    return join_texts(pieces);
}

// The signed header lines: nonce and version, names in the host's text order.
Ref signed_header_lines(host::Frame& frame, PyObject* header_dict)
{
    frame.line(header_loop_line);
    Ref sorted = module::builtin_sorted();
    Ref view = host::call_method(header_dict, names.keys);
    if (!view) return {};
    Ref sorted_names = host::call(sorted.get(), view.get());
    if (!sorted_names) return {};
    Ref iterator = Ref::steal(PyObject_GetIter(sorted_names.get()));
    if (!iterator) return {};

    Ref headers_str = Ref::borrow(names.empty);
    for (;;) {
        frame.line(header_loop_line);
        Ref key = Ref::steal(PyIter_Next(iterator.get()));
        if (!key) {
            if (PyErr_Occurred()) return {};
            break;
        }
        frame.line(31);
        Ref line = header_line(header_dict, key.get());
        if (!line) return {};
        headers_str = Ref::steal(PyUnicode_Concat(headers_str.get(), line.get()));
        if (!headers_str) return {};

        frame.line(header_loop_line);
        if (host::periodic_check() < 0) return {};
    }
    return headers_str;
}

// The nine lines, joined: pieces converted at their own lines, in order.
Ref string_to_sign(host::Frame& frame, PyObject* headers_str, PyObject* request_parameters,
                   PyObject* content_md5, PyObject* timestamp, PyObject* method, PyObject* uri)
{
    frame.line(41);
    Ref parameters_text = format_text(request_parameters);
    if (!parameters_text) return {};
    frame.line(42);
    Ref md5_text = format_text(content_md5);
    if (!md5_text) return {};
    frame.line(43);
    Ref timestamp_text = format_text(timestamp);
    if (!timestamp_text) return {};
    frame.line(44);
    Ref upper = host::call_method(method, names.upper);
    if (!upper) return {};
    Ref method_text = format_text(upper.get());
    if (!method_text) return {};
    frame.line(45);
    Ref uri_text = format_text(uri);
    if (!uri_text) return {};

    frame.line(41);
    PyObject* pieces[] = {
        names.accept, names.newline, headers_str, names.newline, parameters_text.get(), names.newline,
        md5_text.get(), names.newline, timestamp_text.get(), names.newline, method_text.get(),
        names.newline, uri_text.get(),
    };
    return join_texts(pieces);
}

// Base64 text of hmac.new(secret.encode("utf-8"), message, hashlib.sha1).digest().
Ref sign(host::Frame& frame, PyObject* self, PyObject* text)
{
    frame.line(49);
    Ref hmac_new = module::global_attribute(module::Global::hmac, names.new_);
    if (!hmac_new) return {};

    frame.line(50);
    Ref secret = host::get_attr(self, names.secret);
    if (!secret) return {};
    Ref key = host::call_method(secret.get(), names.encode, names.utf_8);
    if (!key) return {};

    frame.line(51);
    Ref message = Ref::steal(PyUnicode_AsUTF8String(text));
    if (!message) return {};

    frame.line(52);
    Ref sha1 = module::global_attribute(module::Global::hashlib, names.sha1);
    if (!sha1) return {};

    frame.line(49);
    Ref hmac_obj = host::call(hmac_new.get(), key.get(), message.get(), sha1.get());
    if (!hmac_obj) return {};

    frame.line(54);
    Ref b64encode = module::global_attribute(module::Global::base64, names.b64encode);
    if (!b64encode) return {};
    Ref digest = host::call_method(hmac_obj.get(), names.digest);
    if (!digest) return {};
    Ref encoded = host::call(b64encode.get(), digest.get());
    if (!encoded) return {};
    return host::call_method(encoded.get(), names.decode, names.utf_8);
}

}  // namespace

PyObject* calculate_signature_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* self = args[0];
    PyObject* method = args[1];
    PyObject* uri = args[2];
    PyObject* headers = args[3];
    PyObject* params = args[4];
    PyObject* body_str = args[5];

    frame.line(21);
    Ref nonce = header_value(headers, names.x_api_signature_nonce);
    if (!nonce) return frame.fail();
    frame.line(22);
    Ref version = header_value(headers, names.x_api_signature_version);
    if (!version) return frame.fail();
    frame.line(23);
    Ref timestamp = header_value(headers, names.x_timestamp);
    if (!timestamp) return frame.fail();

    // Only the nonce and the version are signed as header lines; the timestamp has a line
    // of its own.
    frame.line(25);
    Ref header_dict = Ref::steal(PyDict_New());
    if (!header_dict || PyDict_SetItem(header_dict.get(), names.x_api_signature_nonce, nonce.get()) < 0 ||
        PyDict_SetItem(header_dict.get(), names.x_api_signature_version, version.get()) < 0) {
        return frame.fail();
    }

    Ref headers_str = signed_header_lines(frame, header_dict.get());
    if (!headers_str) return frame.fail();

    frame.line(33);
    Ref request_parameters = host::call_method(self, names.build_canonicalized_parameters, params);
    if (!request_parameters) return frame.fail();
    frame.line(35);
    Ref content_md5 = host::call_method(self, names.calculate_content_md5, body_str);
    if (!content_md5) return frame.fail();

    Ref text = string_to_sign(frame, headers_str.get(), request_parameters.get(), content_md5.get(),
                              timestamp.get(), method, uri);
    if (!text) return frame.fail();

    Ref signature = sign(frame, self, text.get());
    if (!signature) return frame.fail();
    return signature.release();
}

}  // namespace tolvane::signer
