#include "callbacks/last_id_store.h"

#include "callbacks/replace_file.h"
#include "callbacks/state.h"
#include "host/call.h"
#include "host/frame.h"
#include "host/ref.h"
#include "host/with_statement.h"
#include "module/globals/builtins.h"
#include "module/globals/globals.h"
#include "module/globals/host_modules.h"
#include "module/globals/module_file.h"

namespace tolvane::callbacks {

using host::Entered;
using host::Ref;

namespace {

constexpr int save_first_line = 219;
constexpr int save_with_line = 220;
constexpr int save_dump_line = 221;
constexpr int load_first_line = 223;
constexpr int load_exists_line = 224;
constexpr int load_marker_line = 225;
constexpr int load_with_line = 226;
constexpr int load_body_line = 227;

constexpr const char* save_parameters[] = {"last_id", "filename"};
constexpr const char* save_locals[] = {"f"};
constexpr int save_step_lines[] = {save_with_line, save_dump_line};
constexpr const char* load_parameters[] = {"filename"};
constexpr const char* load_locals[] = {"f"};
constexpr int load_step_lines[] = {load_exists_line, load_marker_line, load_with_line, load_body_line};

// The with statement's way out after its body raised: nothing follows the statement in
// either function, so a suppressed exception leaves None as the result.
PyObject* leave_after_error(host::Frame& frame, const Entered& f, int body_line, int exit_line)
{
    if (host::exit_with_exception(frame, f, body_line, exit_line) == 0) Py_RETURN_NONE;
    return frame.fail();
}

PyObject* save_last_id_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* last_id = args[0];
    PyObject* filename = args[1];

    frame.line(save_with_line);
    // Declared first so that it outlives the file object: on every way out short of a
    // commit, its destructor removes the temporary file after the file object is gone.
    ReplacementFile replacement;
    int replacing = replacement.prepare(filename);
    if (replacing < 0) return frame.fail();
    // What builtins.open holds now, called with the path and the mode only.
    Ref file = host::call(module::builtin_open().get(), replacing ? replacement.temporary() : filename,
                          names.mode_wb);
    if (!file) return frame.fail();
    Entered f;
    if (!host::enter(file.get(), f)) return frame.fail();
    // Before the first byte: the value must never lie in a file that more may read than the
    // target allows.
    if (replacing && replacement.adopt_target_attributes() < 0) {
        return leave_after_error(frame, f, save_with_line, save_with_line);
    }

    frame.line(save_dump_line);
    Ref dump = module::global_attribute(module::Global::pickle, names.dump);
    if (!dump || !host::call(dump.get(), last_id, f.value.get())) {
        return leave_after_error(frame, f, save_dump_line, save_with_line);
    }

    frame.line(save_with_line);
    // Only a stream that wrote the temporary file may replace the target; one that wrote
    // elsewhere leaves the target as it was, and the temporary file goes.
    int settled = 0;
    if (replacing) {
        settled = replacement.settle(f.value.get());
        if (settled < 0) return leave_after_error(frame, f, save_with_line, save_with_line);
    }
    if (host::exit_normally(f) < 0) return frame.fail();
    if (settled && replacement.commit() < 0) return frame.fail();
    Py_RETURN_NONE;
}

PyObject* load_last_id_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* filename = args[0];

    frame.line(load_exists_line);
    PyObject* os_path = module::host_os_path();  // borrowed, held for the process
    if (!os_path) return frame.fail();
    Ref found = host::call_method(os_path, names.exists, filename);
    if (!found) return frame.fail();
    int exists = PyObject_IsTrue(found.get());
    if (exists < 0) return frame.fail();
    if (!exists) {
        frame.line(load_marker_line);
        return Py_NewRef(names.no_file_marker);
    }

    frame.line(load_with_line);
    Ref file = host::call(module::builtin_open().get(), filename, names.mode_rb);
    if (!file) return frame.fail();
    Entered f;
    if (!host::enter(file.get(), f)) return frame.fail();

    frame.line(load_body_line);
    Ref load = module::global_attribute(module::Global::pickle, names.load);
    Ref value = load ? host::call(load.get(), f.value.get()) : Ref();
    load.reset();
    if (!value) return leave_after_error(frame, f, load_body_line, load_with_line);

    frame.line(load_with_line);
    if (host::exit_normally(f) < 0) return frame.fail();  // the value loaded is dropped with it
    return value.release();
}

}  // namespace

const host::FunctionDefinition save_last_id_function{
    .code = {.name = "save_last_id", .qualname = "save_last_id", .file = module::source_file,
             .parameters = save_parameters, .locals = save_locals, .first_line = save_first_line,
             .step_lines = save_step_lines},
    .body = save_last_id_body,
};

const host::FunctionDefinition load_last_id_function{
    .code = {.name = "load_last_id", .qualname = "load_last_id", .file = module::source_file,
             .parameters = load_parameters, .locals = load_locals, .first_line = load_first_line,
             .step_lines = load_step_lines},
    .body = load_last_id_body,
};

}  // namespace tolvane::callbacks
