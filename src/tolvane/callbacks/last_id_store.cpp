#include "callbacks/last_id_store.h"

#include <cstddef>

#include "callbacks/replace_file.h"
#include "callbacks/with_statement.h"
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
    PyObject* argv[] = {path, mode};
    return Ref::steal(PyObject_Vectorcall(open.get(), argv, 2, nullptr));
}

// pickle.<function>(args...), with the global and its attribute read at this call.
Ref call_pickle(PyObject* function, PyObject* const* args, std::size_t nargs)
{
    Ref pickle = module::resolve_or_raise(module::lookup_pickle, names.pickle);
    if (!pickle) return {};
    Ref method = Ref::steal(PyObject_GetAttr(pickle.get(), function));
    if (!method) return {};
    return Ref::steal(PyObject_Vectorcall(method.get(), args, nargs, nullptr));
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
    // Before the first byte: the value must never lie in a file that more may read than the
    // target allows.
    if (replacing && replacement.adopt_target_attributes() < 0) {
        return leave_after_error(frame, f, save_with_line, save_with_line);
    }

    frame.line(save_dump_line);
    PyObject* dump_args[] = {last_id, f.value.get()};
    if (!call_pickle(names.dump, dump_args, 2)) return leave_after_error(frame, f, save_dump_line, save_with_line);

    frame.line(save_with_line);
    // Only a stream that wrote the temporary file may replace the target; one that wrote
    // elsewhere leaves the target as it was, and the temporary file goes.
    int settled = 0;
    if (replacing) {
        settled = replacement.settle(f.value.get());
        if (settled < 0) return leave_after_error(frame, f, save_with_line, save_with_line);
    }
    if (exit_normally(f) < 0) return frame.fail();
    if (settled && replacement.commit() < 0) return frame.fail();
    Py_RETURN_NONE;
}

PyObject* load_last_id_body(host::Frame& frame, PyObject* const* args)
{
    PyObject* filename = args[0];

    frame.line(load_exists_line);
    PyObject* os_path = module::host_os_path();  // borrowed, held for the process
    if (!os_path) return frame.fail();
    PyObject* exists_args[] = {os_path, filename};
    Ref found = Ref::steal(PyObject_VectorcallMethod(names.exists, exists_args, 2, nullptr));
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
    PyObject* load_args[] = {f.value.get()};
    Ref value = call_pickle(names.load, load_args, 1);
    if (!value) return leave_after_error(frame, f, load_body_line, load_with_line);

    frame.line(load_with_line);
    if (exit_normally(f) < 0) return frame.fail();  // the value loaded is dropped with it
    return value.release();
}

}  // namespace tolvane::callbacks
