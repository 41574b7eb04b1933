#include "module/globals/host_modules.h"

#include "host/call.h"
#include "module/globals/resolution.h"

namespace tolvane::module {

namespace {

PyObject* import_once(PyObject*& held, const char* name)
{
    if (!held) held = PyImport_ImportModule(name);
    return held;
}

}  // namespace

PyObject* import_sys() { return import_once(resolution.sys_module, "sys"); }

PyObject* import_os() { return import_once(resolution.os_module, "os"); }

PyObject* host_os() { return resolution.os_module; }

PyObject* host_os_path()
{
    if (!resolution.os_path) {
        resolution.os_path = host::get_attr(resolution.os_module, resolution.names.path).release();
    }
    return resolution.os_path;
}

}  // namespace tolvane::module
