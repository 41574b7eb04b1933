// Uses the host's internal layout of instance attributes, checked against CPython 3.13.0: while
// an object's inline values are valid, its own attributes are exactly the names of its type's
// shared keys whose value slot is set, which is what the host's own method lookup reads.
#include "host/internals/instance_dict.h"

#if PY_VERSION_HEX < 0x030D0000 || PY_VERSION_HEX >= 0x030E0000
#error "host/internals/ is written for CPython 3.13"
#endif

#define Py_BUILD_CORE 1
#include "internal/pycore_dict.h"
#include "internal/pycore_object.h"
#undef Py_BUILD_CORE

namespace tolvane::host::internals {

bool lacks_own_attribute(PyObject* object, PyObject* name)
{
    PyTypeObject* type = Py_TYPE(object);
    if (!PyType_HasFeature(type, Py_TPFLAGS_INLINE_VALUES)) return false;
    PyDictValues* values = _PyObject_InlineValues(object);
    if (!values->valid) return false;
    PyDictKeysObject* keys = reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys;
    if (!keys) return false;
    // Shared keys are exact str; they are few, so a scan serves. A key equal to the name but
    // not the same object counts as the name, as in the host's lookup.
    PyDictUnicodeEntry* entries = DK_UNICODE_ENTRIES(keys);
    const Py_ssize_t name_length = PyUnicode_GET_LENGTH(name);
    for (Py_ssize_t i = 0; i < keys->dk_nentries; ++i) {
        PyObject* key = entries[i].me_key;
        if (!key) continue;
        if (key == name ||
            (PyUnicode_GET_LENGTH(key) == name_length && PyUnicode_Compare(key, name) == 0)) {
            return values->values[i] == nullptr;
        }
    }
    return true;
}

}  // namespace tolvane::host::internals
