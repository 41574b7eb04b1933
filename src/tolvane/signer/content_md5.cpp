#include "host/call.h"
#include "host/fast_text.h"
#include "host/frame.h"
#include "host/ref.h"
#include "module/globals/globals.h"
#include "module/globals/module_file.h"
#include "signer/methods.h"
#include "signer/state.h"

namespace tolvane::signer {

using host::Ref;

namespace {

constexpr int first_line = 75;
constexpr int blank_test_line = 76;
constexpr int new_md5_line = 79;
constexpr int update_line = 80;
constexpr int encode_digest_line = 81;

constexpr const char* parameters[] = {"self", "body_str"};
constexpr const char* locals[] = {"md5_obj"};
constexpr int step_lines[] = {blank_test_line, new_md5_line, update_line, encode_digest_line};

// Whether the body is blank: false by the truth test, or equal to "" once stripped.
// 1 blank, 0 not, -1 with an exception set.
int is_blank(PyObject* body)
{
    // An exact str is true when it is not empty, and an exact str equals "" when it is empty:
    // the host's truth test and comparison answer the same for them.
    const int truth = PyUnicode_CheckExact(body) ? PyUnicode_GET_LENGTH(body) != 0 : PyObject_IsTrue(body);
    if (truth <= 0) return truth < 0 ? -1 : 1;
    Ref stripped = host::fast::strip(body);
    if (!stripped) return -1;
    if (PyUnicode_CheckExact(stripped.get())) return PyUnicode_GET_LENGTH(stripped.get()) == 0;
    return PyObject_RichCompareBool(stripped.get(), names.empty, Py_EQ);
}

PyObject* calculate_content_md5_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* body = args[1];

    frame.line(blank_test_line);
    const int blank = is_blank(body);
    if (blank < 0) return frame.fail();
    if (blank) return Py_NewRef(names.empty);

    frame.line(new_md5_line);
    Ref md5 = module::global_attribute(module::Global::hashlib, names.md5);
    if (!md5) return frame.fail();
    Ref md5_obj = host::call(md5.get());
    if (!md5_obj) return frame.fail();

    // update is looked up before the body is encoded: the order is observable.
    frame.line(update_line);
    host::Method update = host::get_method(md5_obj.get(), names.update);
    if (!update) return frame.fail();
    Ref encoded = host::fast::encode_utf8(body);
    if (!encoded) return frame.fail();
    if (!host::call(update, encoded.get())) return frame.fail();

    // base64.b64encode is fetched before digest is called.
    frame.line(encode_digest_line);
    Ref b64encode = module::global_attribute(module::Global::base64, names.b64encode);
    if (!b64encode) return frame.fail();
    Ref digest = host::call_method(md5_obj.get(), names.digest);
    if (!digest) return frame.fail();
    Ref encoded_digest = host::call(b64encode.get(), digest.get());
    if (!encoded_digest) return frame.fail();
    Ref text = host::fast::decode_utf8(encoded_digest.get());
    if (!text) return frame.fail();
    return text.release();
}

}  // namespace

const host::FunctionDefinition calculate_content_md5_method{
    .code = {.name = "calculate_content_md5", .qualname = "Tolvane.calculate_content_md5",
             .file = module::source_file, .parameters = parameters, .locals = locals, .first_line = first_line,
             .step_lines = step_lines},
    .body = calculate_content_md5_body,
};

}  // namespace tolvane::signer
