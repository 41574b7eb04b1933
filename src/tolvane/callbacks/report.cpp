/*
 * Carries one report from bound arguments to decoded reply: it reads the settings, signs the JSON
 * text of the report, posts the report and parses the text that comes back. The Report passed in
 * supplies the path, the keys and the line numbers, so the same steps serve every reporter. Each
 * step sets the frame's line before its calls, and a failure returns through frame.fail() at the
 * line set last. The order of steps therefore decides both which error a caller sees first and
 * where it is reported.
 */
#include "callbacks/report.h"

#include "callbacks/settings.h"
#include "callbacks/state.h"
#include "host/call.h"
#include "host/ref.h"
#include "module/globals/globals.h"

namespace tolvane::callbacks {

namespace {

using host::Ref;

// str(int(time.time() * 1000)), the float on the left of the product.
Ref read_timestamp()
{
    Ref time_module = module::global(module::Global::time);
    if (!time_module) return {};
    Ref seconds = host::call_method(time_module.get(), names.time);
    if (!seconds) return {};
    Ref factor = Ref::steal(PyLong_FromLong(1000));
    if (!factor) return {};
    Ref product = Ref::steal(PyNumber_Multiply(seconds.get(), factor.get()));
    if (!product) return {};
    // The conversion cuts the fraction off instead of rounding: 12.3456 seconds give 12345.6, then
    // 12345, and the text "12345".
    Ref millis = Ref::steal(PyNumber_Long(product.get()));
    if (!millis) return {};
    return Ref::steal(PyObject_Str(millis.get()));
}

// A new dictionary from parallel arrays of keys and values, in that insertion order.
Ref new_dict(PyObject* const* keys, PyObject* const* values, std::size_t count)
{
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    // Insertion order matters because json.dumps writes keys in that order, so it shapes the text
    // that gets signed. The dictionary takes its own references, and the arrays may hold borrowed
    // ones.
    for (std::size_t i = 0; i < count; ++i) {
        if (PyDict_SetItem(dict.get(), keys[i], values[i]) < 0) return {};
    }
    return dict;
}

}  // namespace

PyObject* run_report(host::Frame& frame, const Report& report, PyObject* const* args)
{
    const ReportLines& lines = report.lines;
    PyObject* path = report.path;

    // The settings come before step 1, so a misconfigured deployment signs and sends nothing.
    frame.line(lines.settings);
    // Lives until the function returns, which keeps the borrowed pointers in the header arrays
    // below valid.
    Settings settings;
    if (read_settings(settings) < 0) return frame.fail();
    // Joined with no separator, so the slash between the two parts comes from the path's own
    // leading one.
    Ref url = Ref::steal(PyUnicode_Concat(settings.base_url.get(), path));
    if (!url) return frame.fail();

    frame.line(lines.construct_signer);
    Ref signer_class = module::global(module::Global::Tolvane);
    if (!signer_class) return frame.fail();
    Ref signer = host::call(signer_class.get(), settings.secret.get());
    if (!signer) return frame.fail();
    signer_class.reset();

    frame.line(lines.read_clock);
    Ref timestamp = read_timestamp();
    if (!timestamp) return frame.fail();

    // The nonce, version and timestamp given to the signer are the same objects that go into the
    // request headers later; reading the clock again for those would make the sent timestamp
    // differ from the signed one.
    PyObject* const sign_header_keys[] = {names.x_api_signature_nonce, names.x_api_signature_version,
                                          names.x_timestamp};
    PyObject* const sign_header_values[] = {settings.nonce.get(), names.version_1_0, timestamp.get()};
    Ref sign_headers = new_dict(sign_header_keys, sign_header_values, 3);
    if (!sign_headers) return frame.fail();
    // Pairs by position: args[0] is stored under keys[0], so args must hold at least key_count
    // values.
    Ref body = new_dict(report.keys, args, report.key_count);
    if (!body) return frame.fail();

    // The signing method and the empty parameters exist before json is looked up: a signer
    // without the method fails before the report is encoded.
    frame.line(lines.sign);
    Ref calculate_signature = host::get_attr(signer.get(), names.calculate_signature);
    if (!calculate_signature) return frame.fail();
    Ref params = Ref::steal(PyDict_New());
    if (!params) return frame.fail();

    frame.line(lines.encode_body);
    Ref json_module = module::global(module::Global::json);
    if (!json_module) return frame.fail();
    Ref body_text = host::call_method(json_module.get(), names.dumps, body.get());
    if (!body_text) return frame.fail();
    json_module.reset();

    frame.line(lines.sign);
    Ref signature = host::call_with_keywords(calculate_signature.get(), state.signature_keywords,
                                             names.post_method, path, sign_headers.get(), params.get(),
                                             body_text.get());
    if (!signature) return frame.fail();
    calculate_signature.reset();
    params.reset();
    body_text.reset();

    PyObject* const header_keys[] = {names.x_app_id, names.x_signature, names.x_timestamp,
                                     names.x_api_signature_nonce, names.x_api_signature_version};
    PyObject* const header_values[] = {settings.app_id.get(), signature.get(), timestamp.get(),
                                       settings.nonce.get(), names.version_1_0};
    Ref headers = new_dict(header_keys, header_values, 5);
    if (!headers) return frame.fail();

    frame.line(lines.post);
    Ref post_function = module::global_attribute(module::Global::requests, names.post);
    if (!post_function) return frame.fail();
    // The body is passed as the dictionary, not as the signed text, which has already been
    // released.
    Ref reply = host::call_with_keywords(post_function.get(), state.post_keywords, url.get(), headers.get(),
                                         body.get(), settings.timeout.get());
    if (!reply) return frame.fail();
    post_function.reset();

    frame.line(lines.decode_reply);
    Ref loads = module::global_attribute(module::Global::json, names.loads);
    if (!loads) return frame.fail();
    Ref text = host::get_attr(reply.get(), names.text);
    if (!text) return frame.fail();
    // The reply's HTTP status is not consulted: whatever its text decodes to becomes the result,
    // and text that is not JSON raises here.
    Ref data = host::call(loads.get(), text.get());
    if (!data) return frame.fail();
    return data.release();
}

}  // namespace tolvane::callbacks
