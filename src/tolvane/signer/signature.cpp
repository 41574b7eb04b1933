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

constexpr int first_line = 19;
constexpr int nonce_line = 21;
constexpr int version_line = 22;
constexpr int timestamp_line = 23;
constexpr int header_dict_line = 25;
constexpr int header_loop_line = 30;
constexpr int header_text_line = 31;
constexpr int parameters_line = 33;
constexpr int content_md5_line = 35;
constexpr int parameters_text_line = 41;  // also the line that joins the string to sign
constexpr int md5_text_line = 42;
constexpr int timestamp_text_line = 43;
constexpr int method_text_line = 44;
constexpr int uri_text_line = 45;
constexpr int hmac_line = 49;
constexpr int key_line = 50;
constexpr int message_line = 51;
constexpr int digestmod_line = 52;
constexpr int encode_line = 54;

constexpr const char* parameters[] = {"self", "method", "uri", "headers", "params", "body_str"};
constexpr const char* locals[] = {"accept", "nonce", "version", "timestamp", "header_dict", "headers_str", "key",
                                  "request_parameters", "content_md5", "string_to_sign", "hmac_obj"};
constexpr int step_lines[] = {
    nonce_line, version_line, timestamp_line, header_dict_line, header_loop_line, header_text_line,
    parameters_line, content_md5_line, parameters_text_line, md5_text_line, timestamp_text_line,
    method_text_line, uri_text_line, hmac_line, key_line, message_line, digestmod_line, encode_line,
};

// headers.get(name, ""), the attribute fetched afresh at each call.
Ref header_value(PyObject* headers, PyObject* name)
{
    return host::fast::get(headers, name, names.empty);
}

// "<lower-cased name>:<value>\n", both converted to text.
Ref header_line(PyObject* header_dict, PyObject* key)
{
    Ref lowered = host::fast::lower(key);
    if (!lowered) return {};
    Ref name = format_text(lowered.get());
    if (!name) return {};
    Ref value = Ref::steal(PyObject_GetItem(header_dict, key));
    if (!value) return {};
    Ref value_text = format_text(value.get());
    if (!value_text) return {};
    PyObject* pieces[] = {name.get(), names.colon, value_text.get(), names.newline};
    return host::fast::concat(pieces);
}

// The signed header lines: nonce and version, names in the host's text order.
Ref signed_header_lines(host::Frame& frame, PyObject* header_dict)
{
    frame.line(header_loop_line);
    Ref sorted = module::builtin_sorted();
    Ref view = host::fast::keys(header_dict);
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
        frame.line(header_text_line);
        Ref line = header_line(header_dict, key.get());
        if (!line) return {};
        headers_str = Ref::steal(PyUnicode_Concat(headers_str.get(), line.get()));
        if (!headers_str) return {};

        if (frame.back_edge(header_loop_line) < 0) return {};
    }
    return headers_str;
}

// The nine lines, joined: pieces converted at their own lines, in order.
Ref string_to_sign(host::Frame& frame, PyObject* headers_str, PyObject* request_parameters,
                   PyObject* content_md5, PyObject* timestamp, PyObject* method, PyObject* uri)
{
    frame.line(parameters_text_line);
    Ref parameters_text = format_text(request_parameters);
    if (!parameters_text) return {};
    frame.line(md5_text_line);
    Ref md5_text = format_text(content_md5);
    if (!md5_text) return {};
    frame.line(timestamp_text_line);
    Ref timestamp_text = format_text(timestamp);
    if (!timestamp_text) return {};
    frame.line(method_text_line);
    Ref upper = host::fast::upper(method);
    if (!upper) return {};
    Ref method_text = format_text(upper.get());
    if (!method_text) return {};
    frame.line(uri_text_line);
    Ref uri_text = format_text(uri);
    if (!uri_text) return {};

    frame.line(parameters_text_line);
    PyObject* pieces[] = {
        names.accept, names.newline, headers_str, names.newline, parameters_text.get(), names.newline,
        md5_text.get(), names.newline, timestamp_text.get(), names.newline, method_text.get(),
        names.newline, uri_text.get(),
    };
    return host::fast::concat(pieces);
}

// Base64 text of hmac.new(secret.encode("utf-8"), message, hashlib.sha1).digest().
Ref sign(host::Frame& frame, PyObject* self, PyObject* text)
{
    frame.line(hmac_line);
    Ref hmac_new = module::global_attribute(module::Global::hmac, names.new_);
    if (!hmac_new) return {};

    frame.line(key_line);
    Ref secret = host::get_attr(self, names.secret);
    if (!secret) return {};
    Ref key = host::fast::encode_utf8(secret.get());
    if (!key) return {};

    frame.line(message_line);
    Ref message = Ref::steal(PyUnicode_AsUTF8String(text));
    if (!message) return {};

    frame.line(digestmod_line);
    Ref sha1 = module::global_attribute(module::Global::hashlib, names.sha1);
    if (!sha1) return {};

    frame.line(hmac_line);
    Ref hmac_obj = host::call(hmac_new.get(), key.get(), message.get(), sha1.get());
    if (!hmac_obj) return {};

    frame.line(encode_line);
    Ref b64encode = module::global_attribute(module::Global::base64, names.b64encode);
    if (!b64encode) return {};
    Ref digest = host::call_method(hmac_obj.get(), names.digest);
    if (!digest) return {};
    Ref encoded = host::call(b64encode.get(), digest.get());
    if (!encoded) return {};
    return host::fast::decode_utf8(encoded.get());
}

PyObject* calculate_signature_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* self = args[0];
    PyObject* method = args[1];
    PyObject* uri = args[2];
    PyObject* headers = args[3];
    PyObject* params = args[4];
    PyObject* body_str = args[5];

    frame.line(nonce_line);
    Ref nonce = header_value(headers, names.x_api_signature_nonce);
    if (!nonce) return frame.fail();
    frame.line(version_line);
    Ref version = header_value(headers, names.x_api_signature_version);
    if (!version) return frame.fail();
    frame.line(timestamp_line);
    Ref timestamp = header_value(headers, names.x_timestamp);
    if (!timestamp) return frame.fail();

    // Only the nonce and the version are signed as header lines; the timestamp has a line
    // of its own.
    frame.line(header_dict_line);
    Ref header_dict = Ref::steal(PyDict_New());
    if (!header_dict || PyDict_SetItem(header_dict.get(), names.x_api_signature_nonce, nonce.get()) < 0 ||
        PyDict_SetItem(header_dict.get(), names.x_api_signature_version, version.get()) < 0) {
        return frame.fail();
    }

    Ref headers_str = signed_header_lines(frame, header_dict.get());
    if (!headers_str) return frame.fail();

    frame.line(parameters_line);
    Ref request_parameters = host::call_method(self, names.build_canonicalized_parameters, params);
    if (!request_parameters) return frame.fail();
    frame.line(content_md5_line);
    Ref content_md5 = host::call_method(self, names.calculate_content_md5, body_str);
    if (!content_md5) return frame.fail();

    Ref text = string_to_sign(frame, headers_str.get(), request_parameters.get(), content_md5.get(),
                              timestamp.get(), method, uri);
    if (!text) return frame.fail();

    Ref signature = sign(frame, self, text.get());
    if (!signature) return frame.fail();
    return signature.release();
}

}  // namespace

const host::FunctionDefinition calculate_signature_method{
    .code = {.name = "calculate_signature", .qualname = "Tolvane.calculate_signature", .file = module::source_file,
             .parameters = parameters, .locals = locals, .first_line = first_line, .step_lines = step_lines},
    .body = calculate_signature_body,
};

}  // namespace tolvane::signer
