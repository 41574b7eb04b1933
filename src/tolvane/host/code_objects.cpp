#include "host/code_objects.h"

#include <opcode.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "host/process_state.h"
#include "host/ref.h"

namespace tolvane::host {

namespace {

constexpr int optimized_new_locals = CO_OPTIMIZED | CO_NEWLOCALS;  // the flags value 3

struct CodeLayout {
    const char* name;
    const char* qualname;
    int first_line;
    int last_line;  // the last line that a step of the function reports
    int argcount;
    int flags;
    std::initializer_list<const char*> varnames;  // parameters first, then locals
    bool reporter = false;                         // the reporter locals follow
};

// The fifteen locals that every reporter lists after its parameters.
constexpr const char* reporter_locals[] = {
    "base_url", "path", "secret", "signer", "method", "timestamp", "nonce", "version",
    "url2", "sign_headers", "body", "signature", "headers", "r2", "data"};

constexpr CodeLayout layouts[code_count] = {
    {"<module tolvane>", "<module tolvane>", 1, 15, 0, 0, {}},
    {"__init__", "Tolvane.__init__", 16, 17, 2, optimized_new_locals, {"self", "secret"}},
    {"calculate_signature", "Tolvane.calculate_signature", 19, 54, 6, optimized_new_locals,
     {"self", "method", "uri", "headers", "params", "body_str", "accept", "nonce", "version",
      "timestamp", "header_dict", "headers_str", "key", "request_parameters", "content_md5",
      "string_to_sign", "hmac_obj"}},
    {"build_canonicalized_parameters", "Tolvane.build_canonicalized_parameters", 56, 73, 2,
     optimized_new_locals,
     {"self", "params", "sorted_keys", "parts", "key", "value", "encoded_val"}},
    {"calculate_content_md5", "Tolvane.calculate_content_md5", 75, 81, 2, optimized_new_locals,
     {"self", "body_str", "md5_obj"}},
    {"call_back_qel3d", "call_back_qel3d", 83, 114, 7, optimized_new_locals,
     {"user_id", "task_id", "video_name", "train_state", "pt_url", "code", "msg"},
     true},
    {"call_back_retarget", "call_back_retarget", 117, 148, 8, optimized_new_locals,
     {"user_id", "task_id", "video_name", "train_state", "gif_url", "ret_csv_url", "code", "msg"},
     true},
    {"call_back_trainsim", "call_back_trainsim", 151, 182, 10, optimized_new_locals,
     {"user_id", "task_id", "video_name", "train_state", "onnx_url", "npz_url", "sim_csv_url",
      "duration", "code", "msg"},
     true},
    {"call_back_lefttime", "call_back_lefttime", 185, 216, 5, optimized_new_locals,
     {"user_id", "task_id", "video_name", "train_state", "lefttime"},
     true},
    {"save_last_id", "save_last_id", 219, 221, 2, optimized_new_locals,
     {"last_id", "filename", "f"}},
    {"load_last_id", "load_last_id", 223, 227, 1, optimized_new_locals, {"filename", "f"}},
};

static_assert(std::all_of(std::begin(layouts), std::end(layouts),
                          [](const CodeLayout& layout) { return layout.argcount <= max_parameters; }),
              "the argument binder's arrays are too small for a function's parameters");

// One code unit per source line: RESUME on the first line (so the frame counts as started
// and shows in sys._getframe), NOPs, and a RETURN_CONST on the last. No unit has inline
// caches, so instrumentation by tracers and dis both read it as ordinary code; the body is
// never executed: the C++ body runs instead, moving the frame from unit to unit.
Ref make_bytecode(int units)
{
    std::string code;
    for (int k = 0; k < units; ++k) {
        const int opcode = k == 0 ? RESUME : k == units - 1 ? RETURN_CONST : NOP;
        code.push_back(static_cast<char>(opcode));
        code.push_back(0);
    }
    return Ref::steal(PyBytes_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size())));
}

// The location table: unit k is line first_line + k, without columns.
Ref make_line_table(int units)
{
    std::string table;
    for (int k = 0; k < units; ++k) {
        // Entry header: bit 7 set, the location kind in bits 3-6, length - 1 in bits 0-2;
        // then the line delta as a signed varint (delta << 1): 0 for the first, 1 after.
        table.push_back(static_cast<char>(0x80 | (PY_CODE_LOCATION_INFO_NO_COLUMNS << 3)));
        table.push_back(static_cast<char>(k == 0 ? 0 : 2));
    }
    return Ref::steal(PyBytes_FromStringAndSize(table.data(), static_cast<Py_ssize_t>(table.size())));
}

Ref make_code(const CodeLayout& layout, PyObject* filename, PyObject* consts, PyObject* empty_tuple,
              PyObject* empty_bytes)
{
    const int units = layout.last_line - layout.first_line + 1;
    Ref bytecode = make_bytecode(units);
    if (!bytecode) return {};
    Ref line_table = make_line_table(units);
    if (!line_table) return {};
    std::vector<const char*> all(layout.varnames);
    if (layout.reporter) all.insert(all.end(), std::begin(reporter_locals), std::end(reporter_locals));
    Ref varnames = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(all.size())));
    if (!varnames) return {};
    for (std::size_t i = 0; i < all.size(); ++i) {
        PyObject* text = PyUnicode_InternFromString(all[i]);
        if (!text) return {};
        PyTuple_SET_ITEM(varnames.get(), static_cast<Py_ssize_t>(i), text);
    }
    Ref name = Ref::steal(PyUnicode_InternFromString(layout.name));
    if (!name) return {};
    Ref qualname = Ref::steal(PyUnicode_InternFromString(layout.qualname));
    if (!qualname) return {};
    const int nlocals = static_cast<int>(all.size());
    return Ref::steal(reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
        layout.argcount, 0, 0, nlocals, 1, layout.flags, bytecode.get(), consts, empty_tuple,
        varnames.get(), empty_tuple, empty_tuple, filename, name.get(), qualname.get(),
        layout.first_line, line_table.get(), empty_bytes)));
}

}  // namespace

int make_code_objects(PyObject* directory)
{
    if (process.codes[0]) return 0;
    Ref filename = directory ? Ref::steal(PyUnicode_FromFormat("%U/tolvane.py", directory))
                             : Ref::steal(PyUnicode_FromString("tolvane.py"));
    if (!filename) return -1;
    // The first constant is not text, so function objects made from these have no docstring.
    Ref consts = Ref::steal(PyTuple_Pack(1, Py_None));
    if (!consts) return -1;
    Ref empty_tuple = Ref::steal(PyTuple_New(0));
    if (!empty_tuple) return -1;
    Ref empty_bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
    if (!empty_bytes) return -1;
    PyCodeObject* made[code_count] = {};
    for (std::size_t i = 0; i < code_count; ++i) {
        Ref code = make_code(layouts[i], filename.get(), consts.get(), empty_tuple.get(), empty_bytes.get());
        if (!code) {
            for (std::size_t j = 0; j < i; ++j) Py_DECREF(made[j]);
            return -1;
        }
        made[i] = reinterpret_cast<PyCodeObject*>(code.release());
    }
    for (std::size_t i = 0; i < code_count; ++i) process.codes[i] = made[i];
    return 0;
}

PyCodeObject* code_object(Code which) { return process.codes[static_cast<std::size_t>(which)]; }

int first_line(Code which) { return layouts[static_cast<std::size_t>(which)].first_line; }

PyObject* code_name(Code which) { return code_object(which)->co_name; }

}  // namespace tolvane::host
