#include "module/globals/resolution.h"

#include <iterator>

#include "host/names.h"
#include "host/ref.h"

namespace tolvane::module {

Resolution resolution;

namespace {

using Names = Resolution::Names;

constexpr const char* global_texts[] = {
    "hashlib", "base64", "requests", "time", "pickle", "Tolvane", "json", "hmac", "urllib", "__name__",
};
static_assert(std::size(global_texts) == global_count, "every global needs its name, in the enum's order");

constexpr host::NameTable<Names> name_table[] = {
    {&Names::sorted, "sorted"},
    {&Names::format, "format"},
    {&Names::open, "open"},
    {&Names::path, "path"},
};

int on_dict_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*)
{
    forget_resolutions();
    return 0;
}

}  // namespace

int ready_resolution()
{
    for (std::size_t i = 0; i < global_count; ++i) {
        if (!(resolution.global_names[i] = PyUnicode_InternFromString(global_texts[i]))) return -1;
    }
    if (host::intern_names(resolution.names, name_table) < 0) return -1;
    // Not PyImport_ImportModule: that goes through builtins.__import__, which a program may
    // have removed; the importer's own entry point finds the module in sys.modules.
    host::Ref builtins = host::Ref::steal(PyImport_ImportModuleLevel("builtins", nullptr, nullptr, nullptr, 0));
    if (!builtins) return -1;
    Py_XSETREF(resolution.builtins_dict, Py_NewRef(PyModule_GetDict(builtins.get())));
    Py_XSETREF(resolution.builtins_module, builtins.release());
    // An interpreter has room for only a few watchers: a start-up that failed after this
    // point and runs again keeps the one it has.
    if (resolution.watcher < 0) {
        const int watcher = PyDict_AddWatcher(on_dict_event);
        if (watcher < 0) return -1;
        if (PyDict_Watch(watcher, resolution.builtins_dict) < 0) return -1;
        resolution.watcher = watcher;
    }
    return 0;
}

}  // namespace tolvane::module
