#include "callbacks/last_id_store.h"

#include "callbacks/replace_file.h"
#include "callbacks/with_statement.h"
#include "host/call.h"
#include "host/names.h"
#include "host/ref.h"
#include "module/builtins.h"
#include "module/globals.h"

namespace tolvane::callbacks {

using host::names;
using host::Ref;

namespace {

// Source lines of the two functions' statements.
constexpr int save_with_line = 220;
constexpr int save_dump_line = 221;
constexpr int load_exists_line = 224;
constexpr int load_marker_line = 225;
constexpr int load_with_line = 226;
constexpr int load_body_line = 227;

// What `builtins.open` holds now, called with the path and the mode only.
Ref open_file(PyObject* path, PyObject* mode)
{
    Ref open = module::builtin_open();
    return host::call(open.get(), path, mode);
}

// pickle.<function>(args...), with the global and its attribute read at this call.
template <host::Argument... Args>
Ref call_pickle(PyObject* function, Args... args)
{
    Ref method = module::global_attribute(module::Global::pickle, function);
    if (!method) return {};
    return host::call(method.get(), args...);
}

// The with statement's way out after its body raised: nothing follows the statement in
// either function, so a suppressed exception leaves None as the result.
PyObject* leave_after_error(host::Frame& frame, const Entered& f, int body_line, int exit_line)
{
    if (exit_with_exception(frame, f, body_line, exit_line) == 0) Py_RETURN_NONE;
    return frame.fail();
}

}  // namespace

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
    Ref file = open_file(replacing ? replacement.temporary() : filename, names.mode_wb);
    if (!file) return frame.fail();
    Entered f;
    if (!enter(file.get(), f)) return frame.fail();

    frame.line(save_dump_line);
    if (!call_pickle(names.dump, last_id, f.value.get())) return leave_after_error(frame, f, save_dump_line, save_with_line);

    frame.line(save_with_line);
    // The bytes must be on disk before the rename makes them the target's content.
    if (replacing && sync_stream(f.value.get()) < 0) {
        return leave_after_error(frame, f, save_with_line, save_with_line);
    }
    if (exit_normally(f) < 0) return frame.fail();
    if (replacing && replacement.commit() < 0) return frame.fail();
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
    Ref file = open_file(filename, names.mode_rb);
    if (!file) return frame.fail();
    Entered f;
    if (!enter(file.get(), f)) return frame.fail();

    frame.line(load_body_line);
    Ref value = call_pickle(names.load, f.value.get());
    if (!value) return leave_after_error(frame, f, load_body_line, load_with_line);

    frame.line(load_with_line);
    if (exit_normally(f) < 0) return frame.fail();  // the value loaded is dropped with it
    return value.release();
}

}  // namespace tolvane::callbacks
