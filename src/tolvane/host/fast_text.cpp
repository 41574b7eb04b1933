#include "host/fast_text.h"

#include <algorithm>
#include <cstring>

#include "host/call.h"
#include "host/runtime.h"

namespace tolvane::host::fast {

namespace {

constexpr TextMethods& methods = runtime.text_methods;

// The entry of `type`'s method table named `name`, when it has the calling convention `flags`.
template <typename Function>
Function method_of(PyTypeObject* type, const char* name, int flags)
{
    for (PyMethodDef* def = type->tp_methods; def && def->ml_name; ++def) {
        if (std::strcmp(def->ml_name, name) != 0) continue;
        if (def->ml_flags != flags) return nullptr;
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(def->ml_meth));
    }
    return nullptr;
}

Ref joined_through_tuple(PyObject* const* pieces, std::size_t count)
{
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    if (!tuple) return {};
    for (std::size_t i = 0; i < count; ++i) {
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), Py_NewRef(pieces[i]));
    }
    return Ref::steal(PyUnicode_Join(names.empty, tuple.get()));
}

}  // namespace

void take_text_methods()
{
    methods.str_lower = method_of<PyCFunction>(&PyUnicode_Type, "lower", METH_NOARGS);
    methods.str_upper = method_of<PyCFunction>(&PyUnicode_Type, "upper", METH_NOARGS);
    methods.str_strip = method_of<PyCFunctionFast>(&PyUnicode_Type, "strip", METH_FASTCALL);
    methods.str_replace =
        method_of<PyCFunctionFastWithKeywords>(&PyUnicode_Type, "replace", METH_FASTCALL | METH_KEYWORDS);
    methods.dict_get = method_of<PyCFunctionFast>(&PyDict_Type, "get", METH_FASTCALL);
    methods.dict_keys = method_of<PyCFunction>(&PyDict_Type, "keys", METH_NOARGS);
}

Ref lower(PyObject* text)
{
    if (PyUnicode_CheckExact(text) && methods.str_lower) return Ref::steal(methods.str_lower(text, nullptr));
    return call_method(text, names.lower);
}

Ref upper(PyObject* text)
{
    if (PyUnicode_CheckExact(text) && methods.str_upper) return Ref::steal(methods.str_upper(text, nullptr));
    return call_method(text, names.upper);
}

Ref strip(PyObject* text)
{
    if (PyUnicode_CheckExact(text) && methods.str_strip) return Ref::steal(methods.str_strip(text, nullptr, 0));
    return call_method(text, names.strip);
}

Ref replace(PyObject* text, PyObject* old, PyObject* new_)
{
    if (PyUnicode_CheckExact(text) && methods.str_replace) {
        PyObject* args[] = {old, new_};
        return Ref::steal(methods.str_replace(text, args, 2, nullptr));
    }
    return call_method(text, names.replace, old, new_);
}

// str.encode and bytes.decode with "utf-8" and no errors argument come down to exactly these
// two conversions (strict UTF-8 both ways).
Ref encode_utf8(PyObject* text)
{
    if (PyUnicode_CheckExact(text)) return Ref::steal(PyUnicode_AsUTF8String(text));
    return call_method(text, names.encode, names.utf_8);
}

Ref decode_utf8(PyObject* data)
{
    if (PyBytes_CheckExact(data)) {
        return Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data), PyBytes_GET_SIZE(data), nullptr));
    }
    return call_method(data, names.decode, names.utf_8);
}

Ref get(PyObject* mapping, PyObject* key, PyObject* default_value)
{
    if (PyDict_CheckExact(mapping) && methods.dict_get) {
        PyObject* args[] = {key, default_value};
        return Ref::steal(methods.dict_get(mapping, args, 2));
    }
    return call_method(mapping, names.get, key, default_value);
}

Ref keys(PyObject* mapping)
{
    if (PyDict_CheckExact(mapping) && methods.dict_keys) return Ref::steal(methods.dict_keys(mapping, nullptr));
    return call_method(mapping, names.keys);
}

Ref concat(PyObject* const* pieces, std::size_t count)
{
    Py_ssize_t length = 0;
    bool ascii = true;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* piece = pieces[i];
        if (!PyUnicode_CheckExact(piece)) return joined_through_tuple(pieces, count);
        const Py_ssize_t piece_length = PyUnicode_GET_LENGTH(piece);
        // The host's join reports an overlong result in its own words.
        if (piece_length > PY_SSIZE_T_MAX - length) return joined_through_tuple(pieces, count);
        length += piece_length;
        ascii = ascii && PyUnicode_IS_ASCII(piece);
    }
    if (ascii) {
        // The common case, every piece ASCII: one byte per character throughout.
        Ref result = Ref::steal(PyUnicode_New(length, 127));
        if (!result) return {};
        auto* out = static_cast<char*>(PyUnicode_DATA(result.get()));
        for (std::size_t i = 0; i < count; ++i) {
            const auto piece_length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(pieces[i]));
            std::memcpy(out, PyUnicode_DATA(pieces[i]), piece_length);
            out += piece_length;
        }
        return result;
    }
    // A text of kind k always holds a character that needs k, so the widest piece gives the
    // result's kind, as the host's join chooses it.
    Py_UCS4 max_char = 0;
    for (std::size_t i = 0; i < count; ++i) max_char = std::max(max_char, PyUnicode_MAX_CHAR_VALUE(pieces[i]));
    Ref result = Ref::steal(PyUnicode_New(length, max_char));
    if (!result) return {};
    const int kind = PyUnicode_KIND(result.get());
    char* out = static_cast<char*>(PyUnicode_DATA(result.get()));
    Py_ssize_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* piece = pieces[i];
        const Py_ssize_t piece_length = PyUnicode_GET_LENGTH(piece);
        if (static_cast<int>(PyUnicode_KIND(piece)) == kind) {
            std::memcpy(out + at * kind, PyUnicode_DATA(piece), static_cast<std::size_t>(piece_length * kind));
        }
        else if (PyUnicode_CopyCharacters(result.get(), at, piece, 0, piece_length) < 0) {
            return {};
        }
        at += piece_length;
    }
    return result;
}

}  // namespace tolvane::host::fast
