#include "module/startup/module_body.h"

#include <array>
#include <iterator>

#include "callbacks/module_functions.h"
#include "host/frame.h"
#include "host/ref.h"
#include "host/runtime.h"
#include "module/globals/builtins.h"
#include "module/globals/globals.h"
#include "module/globals/module_file.h"
#include "module/startup/imports.h"
#include "module/startup/state.h"
#include "signer/methods.h"

namespace tolvane::startup {

using host::Frame;
using host::Ref;

namespace {

// The statements by source line.
constexpr ImportStatement imports_before_sys[] = {
    {1, "asyncio", "asyncio"},
    {2, "json", "json"},
    {3, "requests", "requests"},
};
constexpr int sys_line = 4;
constexpr ImportStatement imports_after_sys[] = {
    {5, "hmac", "hmac"},
    {6, "hashlib", "hashlib"},
    {7, "base64", "base64"},
    {8, "urllib.parse", "urllib"},
    {9, "time", "time"},
};
constexpr int counter_line = 10;
constexpr ImportStatement imports_after_counter[] = {
    {11, "datetime", "datetime"},
    {12, "pickle", "pickle"},
};
constexpr int os_line = 13;  // `import os` stands after line 12, before the class statement
constexpr int class_line = signer::class_statement_line;

// Every statement's line, the class statement's last.
constexpr auto step_lines = [] {
    constexpr std::size_t count =
        std::size(imports_before_sys) + std::size(imports_after_sys) + std::size(imports_after_counter) + 4;
    std::array<int, count> lines{};
    std::size_t i = 0;
    for (const auto& statement : imports_before_sys) lines[i++] = statement.line;
    lines[i++] = sys_line;
    for (const auto& statement : imports_after_sys) lines[i++] = statement.line;
    lines[i++] = counter_line;
    for (const auto& statement : imports_after_counter) lines[i++] = statement.line;
    lines[i++] = os_line;
    lines[i++] = class_line;
    return lines;
}();

constexpr int first_line = 1;

// Takes the module's entry out of sys.modules, keeping the pending exception; errors of
// the removal itself (the entry already gone, say) are discarded.
void forget_module(PyObject* dict)
{
    PyObject* pending = PyErr_GetRaisedException();
    PyObject* found = nullptr;
    PyDict_GetItemRef(dict, host::names.dunder_name, &found);
    Ref name = Ref::steal(found);
    if (name && PyObject_DelItem(PyImport_GetModuleDict(), name.get()) < 0) PyErr_Clear();
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

int run_statements(Frame& frame, PyObject* dict, PyObject* module)
{
    for (const auto& statement : imports_before_sys) {
        if (run_import(frame, dict, statement) < 0) return -1;
    }
    if (run_sys_import(frame, dict, sys_line) < 0) return -1;
    for (const auto& statement : imports_after_sys) {
        if (run_import(frame, dict, statement) < 0) return -1;
    }
    if (run_counter_import(frame, dict, counter_line) < 0) return -1;
    for (const auto& statement : imports_after_counter) {
        if (run_import(frame, dict, statement) < 0) return -1;
    }
    if (run_os_import(frame, dict, os_line) < 0) return -1;

    frame.line(class_line);
    Ref tolvane_class = Ref::steal(signer::make_tolvane_class(dict, module));
    PyObject* binds = module::global_name(module::Global::Tolvane);
    if (!tolvane_class || PyDict_SetItem(dict, binds, tolvane_class.get()) < 0) {
        return frame.fail_status();
    }
    return 0;
}

// Steps 3 to 5: the module attributes.
int set_module_attributes(PyObject* dict)
{
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(dict, host::names.dunder_name, &found) < 0) return -1;
    Ref name = Ref::steal(found);
    if (name && PyUnicode_Check(name.get())) {
        const Py_ssize_t dot = PyUnicode_FindChar(name.get(), '.', 0, PyUnicode_GET_LENGTH(name.get()), -1);
        if (dot == -2) return -1;
        if (dot >= 0) {
            Ref package = Ref::steal(PyUnicode_Substring(name.get(), 0, dot));
            if (!package || PyDict_SetItem(dict, host::names.dunder_package, package.get()) < 0) return -1;
        }
    }
    const int has_builtins = PyDict_Contains(dict, host::names.dunder_builtins);
    if (has_builtins < 0) return -1;
    if (!has_builtins && PyDict_SetItem(dict, host::names.dunder_builtins, module::builtins_dict()) < 0) return -1;
    return PyDict_SetItem(dict, host::names.dunder_doc, Py_None);
}

}  // namespace

const host::CodeDescription module_body_code{
    .name = "<module tolvane>",
    .qualname = "<module tolvane>",
    .file = module::source_file,
    .parameters = {},
    .first_line = first_line,
    .step_lines = step_lines,
    .module_level = true,
};

int run_module_body(PyObject* module)
{
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    if (module::set_current_module(module) < 0) return -1;
    if (set_module_attributes(dict) < 0) return -1;
    {
        Frame frame(*state.module_body, dict);
        if (!frame.ok()) return -1;
        if (run_statements(frame, dict, module) < 0) {
            frame.pop();
            forget_module(dict);
            return -1;
        }
    }
    return callbacks::bind_module_functions(dict, module);
}

}  // namespace tolvane::startup
