#include "host/code_objects.h"

#include <algorithm>

#include "host/internals/code_object.h"
#include "host/ref.h"
#include "host/runtime.h"

namespace tolvane::host {

namespace {

constexpr int optimized_new_locals = CO_OPTIMIZED | CO_NEWLOCALS;  // the flags value 3

// The names in order, interned, as one tuple.
Ref name_tuple(std::span<const char* const> first, std::span<const char* const> second)
{
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(first.size() + second.size())));
    if (!tuple) return {};
    Py_ssize_t i = 0;
    for (auto part : {first, second}) {
        for (const char* text : part) {
            PyObject* name = PyUnicode_InternFromString(text);
            if (!name) return {};
            PyTuple_SET_ITEM(tuple.get(), i++, name);
        }
    }
    return tuple;
}

Ref file_name(PyObject* directory, const char* file)
{
    Ref name = directory ? Ref::steal(PyUnicode_FromFormat("%U/%s", directory, file))
                         : Ref::steal(PyUnicode_FromString(file));
    if (!name) return {};
    // Interned, so that all code objects of one file share one name object.
    PyObject* interned = name.release();
    PyUnicode_InternInPlace(&interned);
    return Ref::steal(interned);
}

}  // namespace

const Code* make_code(const CodeDescription& description, PyObject* directory, Body body)
{
    if (runtime.code_count == max_codes) {
        PyErr_SetString(PyExc_SystemError, "tolvane: more code objects than the runtime has room for");
        return nullptr;
    }
    if (description.parameters.size() > static_cast<std::size_t>(max_parameters)) {
        PyErr_SetString(PyExc_SystemError, "tolvane: more parameters than the argument binder has room for");
        return nullptr;
    }
    int last_line = description.first_line;
    for (int line : description.step_lines) last_line = std::max(last_line, line);
    Ref variable_names = name_tuple(description.parameters, description.locals);
    if (!variable_names) return nullptr;
    Ref parameter_names = name_tuple(description.parameters, {});
    if (!parameter_names) return nullptr;
    Ref filename = file_name(directory, description.file);
    if (!filename) return nullptr;
    Ref name = Ref::steal(PyUnicode_InternFromString(description.name));
    if (!name) return nullptr;
    Ref qualname = Ref::steal(PyUnicode_InternFromString(description.qualname));
    if (!qualname) return nullptr;
    const internals::CodeFields fields{
        .argcount = static_cast<int>(description.parameters.size()),
        .flags = description.module_level ? 0 : optimized_new_locals,
        .varnames = variable_names.get(),
        .filename = filename.get(),
        .name = name.get(),
        .qualname = qualname.get(),
        .first_line = description.first_line,
        .line_count = last_line - description.first_line + 1,
    };
    Ref object = Ref::steal(internals::new_code(fields));
    if (!object) return nullptr;

    // Owned for the process from here on, like the code object.
    Code& code = runtime.codes[runtime.code_count];
    code = Code{
        .object = reinterpret_cast<PyCodeObject*>(object.release()),
        .name = name.release(),
        .qualname = qualname.release(),
        .parameter_names = parameter_names.release(),
        .argcount = fields.argcount,
        .first_line = fields.first_line,
        .line_count = fields.line_count,
        .step_lines = description.step_lines,
        .body = body,
        .index = runtime.code_count,
    };
    ++runtime.code_count;
    return &code;
}

}  // namespace tolvane::host
