#pragma once
// Method calls on the host's exact text, bytes and dictionary types, made the way the
// interpreter makes them: these types cannot be given new methods and their instances have no
// attribute dictionary, so `text.lower()` on an exact str always runs str.lower. For those
// types the C function behind the method, taken once from the type, is called directly; any
// other object (a subclass, a look-alike) takes the generic method call, so whatever it
// provides is asked as before.
#include <Python.h>

#include <cstddef>

#include "host/ref.h"

namespace tolvane::host::fast {

// The C functions behind the methods, or nullptr where the generic call is used (kept in the
// runtime's state).
struct TextMethods {
    PyCFunction str_lower = nullptr;
    PyCFunction str_upper = nullptr;
    PyCFunctionFast str_strip = nullptr;
    PyCFunctionFastWithKeywords str_replace = nullptr;
    PyCFunctionFast dict_get = nullptr;
    PyCFunction dict_keys = nullptr;
};

// Takes the C functions from the types, once per process. A method whose calling convention
// is not the expected one is left out and always called the generic way. Never fails.
void take_text_methods();

// text.lower(), text.upper(), text.strip()
Ref lower(PyObject* text);
Ref upper(PyObject* text);
Ref strip(PyObject* text);
// text.replace(old, new)
Ref replace(PyObject* text, PyObject* old, PyObject* new_);
// text.encode("utf-8") / data.decode("utf-8")
Ref encode_utf8(PyObject* text);
Ref decode_utf8(PyObject* data);
// mapping.get(key, default)
Ref get(PyObject* mapping, PyObject* key, PyObject* default_value);
// mapping.keys()
Ref keys(PyObject* mapping);

// "".join(pieces) without a temporary tuple: the result is built straight from the array when
// every piece is an exact str.
Ref concat(PyObject* const* pieces, std::size_t count);

template <std::size_t N>
Ref concat(PyObject* const (&pieces)[N])
{
    return concat(pieces, N);
}

}  // namespace tolvane::host::fast
