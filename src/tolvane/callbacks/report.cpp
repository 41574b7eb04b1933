/*
 * Sends one signed report over HTTP and returns the decoded reply. run_report drives the steps in
 * order, and the helpers above it build the timestamp and the dictionaries, returning an empty Ref
 * with the exception still set when a call fails. Before each step it moves the frame to that
 * step's source line, so frame.fail() records the right one. The timestamp, nonce and body
 * dictionary that go into the signature are the same objects that are later posted, so they must
 * not change in between.
 */
#include "callbacks/report.h"

#include "callbacks/settings.h"
#include "host/ref.h"
#include "module/globals.h"

namespace tolvane::callbacks {

namespace {

using host::names;
using host::Ref;

// Lines of the steps, counted from the reporter's first line; the same in all four.
constexpr int construct_signer = 4;
constexpr int read_clock = 6;
constexpr int sign = 16;
constexpr int encode_body = 21;
constexpr int post = 30;
constexpr int decode_reply = 31;

// The flag lets the callee borrow the slot just before the arguments, for instance to put a bound
// self there. Callers must therefore leave element 0 of their array free and pass the array plus
// one.
constexpr std::size_t with_offset(std::size_t nargs) { return nargs | PY_VECTORCALL_ARGUMENTS_OFFSET; }

// str(int(time.time() * 1000)), the float on the left of the product.
Ref read_timestamp()
{
    Ref time_module = module::resolve_or_raise(module::lookup_time, names.time);
    if (!time_module) return Ref();
    PyObject* call_args[] = {time_module.get()};
    Ref seconds = Ref::steal(PyObject_VectorcallMethod(names.time, call_args, 1, nullptr));
    if (!seconds) return Ref();
    Ref factor = Ref::steal(PyLong_FromLong(1000));
    if (!factor) return Ref();
    Ref product = Ref::steal(PyNumber_Multiply(seconds.get(), factor.get()));
    if (!product) return Ref();
    // Conversion to int drops the fraction: 12.3456 seconds gives 12345.6 and then the text
    // "12345".
    Ref millis = Ref::steal(PyNumber_Long(product.get()));
    if (!millis) return Ref();
    return Ref::steal(PyObject_Str(millis.get()));
}

// A new dictionary from parallel arrays of keys and values, in that insertion order.
Ref new_dict(PyObject* const* keys, PyObject* const* values, std::size_t count)
{
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return Ref();
    for (std::size_t i = 0; i < count; ++i) {
        // The dictionary takes its own references, so both arrays may hold borrowed pointers.
        if (PyDict_SetItem(dict.get(), keys[i], values[i]) < 0) return Ref();
    }
    return dict;
}

// Pairs args[i] with the key that shape.keys[i] selects in names, so args must hold at least
// key_count entries. Insertion order follows the table, and json.dumps keeps it unless told to
// sort.
Ref report_dict(const ReportShape& shape, PyObject* const* args)
{
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return Ref();
    for (std::size_t i = 0; i < shape.key_count; ++i) {
        if (PyDict_SetItem(dict.get(), names.*(shape.keys[i]), args[i]) < 0) return Ref();
    }
    return dict;
}

}  // namespace

PyObject* run_report(host::Frame& frame, const ReportShape& shape, PyObject* const* args)
{
    const int first = host::first_line(shape.code);
    PyObject* path = names.*(shape.path);

    // The settings come before step 1, so a misconfigured deployment signs and sends nothing.
    frame.line(first);
    Settings settings;
    if (read_settings(settings) < 0) return frame.fail();
    // Plain concatenation: no slash is added or removed where the two parts meet.
    Ref url = Ref::steal(PyUnicode_Concat(settings.base_url.get(), path));
    if (!url) return frame.fail();

    frame.line(first + construct_signer);
    Ref signer_class = module::resolve_or_raise(module::lookup_Tolvane, names.tolvane_class_name);
    if (!signer_class) return frame.fail();
    PyObject* secret_arg[] = {nullptr, settings.secret.get()};
    Ref signer = Ref::steal(PyObject_Vectorcall(signer_class.get(), secret_arg + 1, with_offset(1), nullptr));
    if (!signer) return frame.fail();
    signer_class = Ref();

    frame.line(first + read_clock);
    Ref timestamp = read_timestamp();
    if (!timestamp) return frame.fail();

    // Only these three headers are signed; the app id and the signature itself join them later, in
    // the headers that are sent.
    PyObject* const sign_header_keys[] = {names.x_api_signature_nonce, names.x_api_signature_version,
                                          names.x_timestamp};
    PyObject* const sign_header_values[] = {settings.nonce.get(), names.version_1_0, timestamp.get()};
    Ref sign_headers = new_dict(sign_header_keys, sign_header_values, 3);
    if (!sign_headers) return frame.fail();
    Ref body = report_dict(shape, args);
    if (!body) return frame.fail();

    // The signing method and the empty parameters exist before json is looked up: a signer
    // without the method fails before the report is encoded.
    frame.line(first + sign);
    Ref calculate_signature = Ref::steal(PyObject_GetAttr(signer.get(), names.calculate_signature));
    if (!calculate_signature) return frame.fail();
    Ref params = Ref::steal(PyDict_New());
    if (!params) return frame.fail();

    frame.line(first + encode_body);
    Ref json_module = module::resolve_or_raise(module::lookup_json, names.json);
    if (!json_module) return frame.fail();
    PyObject* dumps_args[] = {json_module.get(), body.get()};
    Ref body_text = Ref::steal(PyObject_VectorcallMethod(names.dumps, dumps_args, 2, nullptr));
    if (!body_text) return frame.fail();
    json_module = Ref();

    // Back from offset 21 to 16: the call spans several source lines, and an error raised inside
    // it belongs to the line where it starts, not to its last argument.
    frame.line(first + sign);
    Ref signature;
    {
        // No positional arguments: the four values after the free slot are matched by position to
        // the names in the keyword tuple, so the order here and there must agree. The bare path is
        // signed, not the full URL.
        PyObject* call_args[] = {nullptr, names.post_method, path, sign_headers.get(), params.get(),
                                 body_text.get()};
        signature = Ref::steal(PyObject_Vectorcall(calculate_signature.get(), call_args + 1, with_offset(0),
                                                   host::keywords.calculate_signature));
        if (!signature) return frame.fail();
    }
    calculate_signature = Ref();
    params = Ref();
    body_text = Ref();

    // Timestamp, nonce and version repeat the signed values; reading the clock again here would
    // send a time that the signature does not cover.
    PyObject* const header_keys[] = {names.x_app_id, names.x_signature, names.x_timestamp,
                                     names.x_api_signature_nonce, names.x_api_signature_version};
    PyObject* const header_values[] = {settings.app_id.get(), signature.get(), timestamp.get(),
                                       settings.nonce.get(), names.version_1_0};
    Ref headers = new_dict(header_keys, header_values, 5);
    if (!headers) return frame.fail();

    frame.line(first + post);
    Ref requests_module = module::resolve_or_raise(module::lookup_requests, names.requests);
    if (!requests_module) return frame.fail();
    Ref post_function = Ref::steal(PyObject_GetAttr(requests_module.get(), names.post));
    if (!post_function) return frame.fail();
    requests_module = Ref();
    Ref reply;
    {
        // The URL is the one positional argument; headers, body and timeout go by keyword. The
        // body is passed as the dictionary, not as the text that was signed.
        PyObject* call_args[] = {nullptr, url.get(), headers.get(), body.get(), settings.timeout.get()};
        reply = Ref::steal(PyObject_Vectorcall(post_function.get(), call_args + 1, with_offset(1), host::keywords.post));
        if (!reply) return frame.fail();
    }
    post_function = Ref();

    frame.line(first + decode_reply);
    // Looked up again instead of kept from the encoding step, so a json global rebound during the
    // post is honoured. Fetching loads before reply.text also settles which error surfaces if both
    // would fail.
    json_module = module::resolve_or_raise(module::lookup_json, names.json);
    if (!json_module) return frame.fail();
    Ref loads = Ref::steal(PyObject_GetAttr(json_module.get(), names.loads));
    if (!loads) return frame.fail();
    json_module = Ref();
    Ref text = Ref::steal(PyObject_GetAttr(reply.get(), names.text));
    if (!text) return frame.fail();
    PyObject* loads_args[] = {nullptr, text.get()};
    PyObject* data = PyObject_Vectorcall(loads.get(), loads_args + 1, with_offset(1), nullptr);
    // A JSON null decodes to None, which is not nullptr, so this catches only a raised exception.
    if (!data) return frame.fail();
    return data;
}

}  // namespace tolvane::callbacks
