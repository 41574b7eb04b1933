/*
 * Computes the Base64 text of the MD5 digest of a request body, or the empty text for a blank one.
 * Everything goes through Python-level lookups of hashlib, base64 and the objects' own methods, in
 * the order the equivalent Python expressions would evaluate them.
 */
#include "host/names.h"
#include "host/ref.h"
#include "module/globals.h"
#include "signer/methods.h"

namespace tolvane::signer {

using host::names;
using host::Ref;

namespace {

// Whether the body is blank: false by the truth test, or equal to "" once stripped.
// 1 blank, 0 not, -1 with an exception set.
int is_blank(PyObject* body)
{
    // Testing truth first lets None and "" count as blank without needing a strip method. " \n"
    // strips to "" and is blank too, while b" " strips to b"", which does not equal "", and so is
    // not.
    const int truth = PyObject_IsTrue(body);
    if (truth <= 0) return truth < 0 ? -1 : 1;
    PyObject* self_only[] = {body};
    Ref stripped = Ref::steal(PyObject_VectorcallMethod(names.strip, self_only, 1, nullptr));
    if (!stripped) return -1;
    return PyObject_RichCompareBool(stripped.get(), names.empty, Py_EQ);
}

}  // namespace

PyObject* calculate_content_md5_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* body = args[1];

    frame.line(76);
    const int blank = is_blank(body);
    if (blank < 0) return frame.fail();
    // A blank body yields the empty text, not the digest of empty input.
    if (blank) return Py_NewRef(names.empty);

    frame.line(79);
    Ref hashlib = module::resolve_or_raise(module::lookup_hashlib, names.hashlib);
    if (!hashlib) return frame.fail();
    PyObject* hashlib_only[] = {hashlib.get()};
    Ref md5_obj = Ref::steal(PyObject_VectorcallMethod(names.md5, hashlib_only, 1, nullptr));
    if (!md5_obj) return frame.fail();

    // update is looked up before the body is encoded: the order is observable.
    frame.line(80);
    Ref update = Ref::steal(PyObject_GetAttr(md5_obj.get(), names.update));
    if (!update) return frame.fail();
    PyObject* encode_args[] = {body, names.utf_8};
    // The body is hashed as it was passed in: stripping served only the blank test, so surrounding
    // spaces change the result.
    Ref encoded = Ref::steal(PyObject_VectorcallMethod(names.encode, encode_args, 2, nullptr));
    if (!encoded) return frame.fail();
    PyObject* update_args[] = {encoded.get()};
    // The return value of update is kept only to detect failure; the hash state lives in md5_obj.
    Ref updated = Ref::steal(PyObject_Vectorcall(update.get(), update_args, 1, nullptr));
    if (!updated) return frame.fail();

    // base64.b64encode is fetched before digest is called.
    frame.line(81);
    Ref base64 = module::resolve_or_raise(module::lookup_base64, names.base64);
    if (!base64) return frame.fail();
    Ref b64encode = Ref::steal(PyObject_GetAttr(base64.get(), names.b64encode));
    if (!b64encode) return frame.fail();
    PyObject* md5_only[] = {md5_obj.get()};
    Ref digest = Ref::steal(PyObject_VectorcallMethod(names.digest, md5_only, 1, nullptr));
    if (!digest) return frame.fail();
    PyObject* encode_digest[] = {digest.get()};
    Ref encoded_digest = Ref::steal(PyObject_Vectorcall(b64encode.get(), encode_digest, 1, nullptr));
    if (!encoded_digest) return frame.fail();
    PyObject* decode_args[] = {encoded_digest.get(), names.utf_8};
    // b64encode returns bytes, so they are decoded to text. The 16 bytes of an MD5 digest become
    // 24 characters ending in "==".
    PyObject* text = PyObject_VectorcallMethod(names.decode, decode_args, 2, nullptr);
    if (!text) return frame.fail();
    return text;
}

}  // namespace tolvane::signer
