#include "module/startup/state.h"

#include "callbacks/state.h"
#include "host/names.h"
#include "host/ref.h"
#include "host/runtime.h"
#include "module/globals/resolution.h"
#include "module/startup/module_body.h"
#include "signer/state.h"

namespace tolvane::startup {

StartupState state;

namespace {

using host::Ref;

constexpr host::NameTable<Names> name_table[] = {
    {&Names::Counter, "Counter"},
};

// The directory that holds the loaded extension file, or nullptr when it is unknown.
Ref extension_directory(PyObject* module)
{
    Ref path = Ref::steal(PyModule_GetFilenameObject(module));
    if (!path) {
        PyErr_Clear();
        return {};
    }
    const Py_ssize_t slash = PyUnicode_FindChar(path.get(), '/', 0, PyUnicode_GET_LENGTH(path.get()), -1);
    if (slash < 0) {
        PyErr_Clear();
        return Ref::steal(PyUnicode_FromString("."));
    }
    return Ref::steal(PyUnicode_Substring(path.get(), 0, slash));
}

// The module's __name__ as the definition's name from now on, when it is text.
int record_name(PyObject* module)
{
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(PyModule_GetDict(module), host::names.dunder_name, &found) < 0) return -1;
    Ref name = Ref::steal(found);
    if (!name || !PyUnicode_Check(name.get())) return 0;
    const char* utf8 = PyUnicode_AsUTF8(name.get());
    if (!utf8) return -1;
    state.recorded_name = new std::string(utf8);
    return 0;
}

}  // namespace

int ready_process(PyObject* module)
{
    if (state.ready) return 0;
    if (host::ready_runtime() < 0) return -1;
    if (module::ready_resolution() < 0) return -1;
    if (host::intern_names(state.names, name_table) < 0) return -1;
    if (!state.recorded_name && record_name(module) < 0) return -1;
    Ref directory = extension_directory(module);
    if (!(state.module_body = host::make_code(module_body_code, directory.get()))) return -1;
    if (signer::ready(directory.get()) < 0) return -1;
    if (callbacks::ready(directory.get()) < 0) return -1;
    state.ready = true;
    return 0;
}

}  // namespace tolvane::startup
