#include "host/names.h"
#include "signer/methods.h"

namespace tolvane::signer {

PyObject* init_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* self = args[0];
    PyObject* secret = args[1];
    // Through the type's attribute-setting slot: a property or __setattr__ of a subclass
    // receives the secret.
    frame.line(17);
    if (PyObject_SetAttr(self, host::names.secret, secret) < 0) return frame.fail();
    Py_RETURN_NONE;
}

}  // namespace tolvane::signer
