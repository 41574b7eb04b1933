#include "callbacks/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "callbacks/state.h"
#include "host/call.h"
#include "host/runtime.h"
#include "host/special_method.h"
#include "module/globals/host_modules.h"

namespace tolvane::callbacks {

using host::Ref;

namespace {

// How many fresh names to try before the last FileExistsError passes on.
constexpr int name_attempts = 100;

Ref new_int(long value) { return Ref::steal(PyLong_FromLong(value)); }

// The file-system path that `filename` stands for: 1 with `path` set for text, bytes or a
// path-like object; 0 for anything else (a descriptor); -1 with an exception set.
int path_of(PyObject* filename, Ref& path)
{
    if (PyUnicode_Check(filename) || PyBytes_Check(filename)) {
        path = Ref::borrow(filename);
        return 1;
    }
    Ref fspath = host::lookup_special(filename, host::names.dunder_fspath);
    if (!fspath) return PyErr_Occurred() ? -1 : 0;
    path = Ref::steal(PyOS_FSPath(filename));
    return path ? 1 : -1;
}

// Uniqueness comes from O_EXCL; the name needs only to be unlikely to be taken already.
std::uint64_t name_bits(int attempt)
{
    auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t x = now ^ (static_cast<std::uint64_t>(getpid()) << 32) ^ static_cast<std::uint64_t>(attempt);
    // splitmix64's finaliser spreads neighbouring inputs over the whole range.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A fresh path in `directory`, of the directory's type (text or bytes). The leaf is short
// and fixed in length, so a target whose own name is near the length limit still works.
Ref temporary_name(PyObject* directory, int attempt)
{
    char leaf[64];
    std::snprintf(leaf, sizeof leaf, ".last_id-%016llx.tmp",
                  static_cast<unsigned long long>(name_bits(attempt)));
    Ref name = Ref::steal(PyBytes_Check(directory) ? PyBytes_FromString(leaf) : PyUnicode_FromString(leaf));
    if (!name) return {};
    PyObject* os_path = module::host_os_path();
    if (!os_path) return {};
    return host::call_method(os_path, names.join, directory, name.get());
}

// Whether the process may write the existing file at `filename`, asked the way `open` asks:
// an open for writing, without truncating or creating. Its error is the one `open` raises.
int probe_writable(PyObject* filename)
{
    // O_NONBLOCK: should a FIFO have taken the file's place meanwhile, fail instead of hanging.
    Ref flags = new_int(O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (!flags) return -1;
    Ref fd = host::call_method(module::host_os(), names.open, filename, flags.get());
    if (!fd) return -1;
    Ref closed = host::call_method(module::host_os(), names.close, fd.get());
    return closed ? 0 : -1;
}

// An empty name or one ending in a slash can name no regular file; resolving it would yield
// a directory (or the working directory) that the rename must never aim at.
bool names_no_file(PyObject* path)
{
    if (PyBytes_Check(path)) {
        Py_ssize_t size = PyBytes_GET_SIZE(path);
        return size == 0 || PyBytes_AS_STRING(path)[size - 1] == '/';
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(path);
    return length == 0 || PyUnicode_READ_CHAR(path, length - 1) == '/';
}

}  // namespace

int ReplacementFile::prepare(PyObject* filename)
{
    Ref path;
    int is_path = path_of(filename, path);
    if (is_path <= 0) return is_path;
    if (names_no_file(path.get())) return 0;  // `open` gives its own error for it

    Ref status = host::call_method(module::host_os(), names.stat, path.get());
    if (status) {
        Ref mode_object = host::get_attr(status.get(), names.st_mode);
        if (!mode_object) return -1;
        long mode = PyLong_AsLong(mode_object.get());
        if (mode == -1 && PyErr_Occurred()) return -1;
        // A directory, device or FIFO cannot be replaced by a file: write into it as before.
        if (!S_ISREG(mode)) return 0;
        if (probe_writable(filename) < 0) return -1;
        mode_ = mode & 07777;
    } else if (PyErr_ExceptionMatches(PyExc_FileNotFoundError)) {
        PyErr_Clear();  // nothing there yet
    } else if (PyErr_ExceptionMatches(PyExc_OSError) || PyErr_ExceptionMatches(PyExc_ValueError)) {
        // The path cannot even be examined (a loop of links, a component that is no
        // directory, a null byte): let `open` give its own error for it.
        PyErr_Clear();
        return 0;
    } else {
        return -1;
    }

    // The temporary file must sit in the directory of the file that the link names, or the
    // rename would replace the link instead of writing through it.
    PyObject* os_path = module::host_os_path();
    if (!os_path) return -1;
    target_ = host::call_method(os_path, names.realpath, path.get());
    if (!target_) return -1;
    Ref directory = host::call_method(os_path, names.dirname, target_.get());
    if (!directory) return -1;
    Ref flags = new_int(O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (!flags) return -1;
    // What `open` gives a new file; commit() copies an existing target's bits instead.
    Ref creation_mode = new_int(0666);
    if (!creation_mode) return -1;

    for (int attempt = 0;; ++attempt) {
        Ref candidate = temporary_name(directory.get(), attempt);
        if (!candidate) return -1;
        Ref fd = host::call_method(module::host_os(), names.open, candidate.get(), flags.get(), creation_mode.get());
        if (fd) {
            temporary_ = std::move(candidate);  // ours from now on: the destructor removes it
            Ref closed = host::call_method(module::host_os(), names.close, fd.get());
            return closed ? 1 : -1;
        }
        if (PyErr_ExceptionMatches(PyExc_FileExistsError) && attempt + 1 < name_attempts) {
            PyErr_Clear();
            continue;
        }
        if (PyErr_ExceptionMatches(PyExc_OSError)) {
            // The directory takes no new file (read-only, or not ours to write): write the
            // target directly as a plain save would, so a save that can work still works,
            // and `open` reports any failure under the caller's own file name.
            PyErr_Clear();
            return 0;
        }
        return -1;
    }
}

int ReplacementFile::commit()
{
    if (mode_ >= 0) {
        Ref mode = new_int(mode_);
        if (!mode) return -1;
        Ref changed = host::call_method(module::host_os(), names.chmod, temporary_.get(), mode.get());
        if (!changed) return -1;
    }
    Ref replaced = host::call_method(module::host_os(), names.replace, temporary_.get(), target_.get());
    if (!replaced) return -1;
    temporary_.reset();  // it is the target now
    return 0;
}

ReplacementFile::~ReplacementFile()
{
    if (!temporary_) return;
    // The first exception wins: the one that made the save fail, not one of its clean-up.
    PyObject* pending = PyErr_GetRaisedException();
    Ref removed = host::call_method(module::host_os(), names.unlink, temporary_.get());
    if (!removed) PyErr_Clear();
    if (pending) PyErr_SetRaisedException(pending);
}

int sync_stream(PyObject* stream)
{
    Ref flush;
    if (host::get_optional_attr(stream, names.flush, flush) < 0) return -1;
    if (flush && !host::call(flush.get())) return -1;
    Ref fileno;
    if (host::get_optional_attr(stream, names.fileno, fileno) < 0) return -1;
    if (!fileno) return 0;
    Ref fd = host::call(fileno.get());
    if (!fd) {
        // A stream with no descriptor under it (io.UnsupportedOperation is an OSError):
        // there is nothing to sync.
        if (!PyErr_ExceptionMatches(PyExc_OSError)) return -1;
        PyErr_Clear();
        return 0;
    }
    Ref synced = host::call_method(module::host_os(), names.fsync, fd.get());
    return synced ? 0 : -1;
}

}  // namespace tolvane::callbacks
