#include "host/frame.h"
#include "module/globals/module_file.h"
#include "signer/methods.h"
#include "signer/state.h"

namespace tolvane::signer {

namespace {

constexpr int first_line = 16;
constexpr int store_secret_line = 17;

constexpr const char* parameters[] = {"self", "secret"};
constexpr int step_lines[] = {store_secret_line};

PyObject* init_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* self = args[0];
    PyObject* secret = args[1];
    // Through the type's attribute-setting slot: a property or __setattr__ of a subclass
    // receives the secret.
    frame.line(store_secret_line);
    if (PyObject_SetAttr(self, names.secret, secret) < 0) return frame.fail();
    Py_RETURN_NONE;
}

}  // namespace

const host::FunctionDefinition init_method{
    .code = {.name = "__init__", .qualname = "Tolvane.__init__", .file = module::source_file,
             .parameters = parameters, .first_line = first_line, .step_lines = step_lines},
    .body = init_body,
};

}  // namespace tolvane::signer
