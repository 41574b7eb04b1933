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
        target_mode_ = new_int(mode & 07777);
        if (!target_mode_) return -1;
        target_uid_ = host::get_attr(status.get(), names.st_uid);
        if (!target_uid_) return -1;
        target_gid_ = host::get_attr(status.get(), names.st_gid);
        if (!target_gid_) return -1;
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
    bool replaces_a_file = static_cast<bool>(target_mode_);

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
    // A new target gets what `open` would give it. A replacement starts readable by its
    // creator alone, until it takes the target's owner and bits: no other user may open it
    // meanwhile and read the value later through that descriptor.
    Ref creation_mode = new_int(replaces_a_file ? 0600 : 0666);
    if (!creation_mode) return -1;

    for (int attempt = 0;; ++attempt) {
        Ref candidate = temporary_name(directory.get(), attempt);
        if (!candidate) return -1;
        Ref fd = host::call_method(module::host_os(), names.open, candidate.get(), flags.get(),
                                   creation_mode.get());
        if (fd) {
            temporary_ = std::move(candidate);  // ours from now on: the destructor removes it
            descriptor_ = std::move(fd);
            int raw = PyLong_AsInt(descriptor_.get());
            if (raw == -1 && PyErr_Occurred()) return -1;
            struct stat created;
            if (fstat(raw, &created) != 0) {
                PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, temporary_.get());
                return -1;
            }
            device_ = created.st_dev;
            inode_ = created.st_ino;
            return 1;
        }
        if (PyErr_ExceptionMatches(PyExc_FileExistsError) && attempt + 1 < name_attempts) {
            PyErr_Clear();
            continue;
        }
        if (!replaces_a_file && PyErr_ExceptionMatches(PyExc_OSError)) {
            // Nothing is there to lose: write the new file directly, as a plain save would,
            // and `open` reports any failure under the caller's own file name.
            PyErr_Clear();
            return 0;
        }
        // An existing target is never written in place: a refused value or a full disk
        // would leave it truncated. The creation error says why the save cannot be made.
        return -1;
    }
}

int ReplacementFile::adopt_target_attributes()
{
    if (!target_mode_) return 0;
    // Owner first: changing it clears the set-id bits that the mode below may set again.
    Ref owned = host::call_method(module::host_os(), names.chown, descriptor_.get(), target_uid_.get(),
                                  target_gid_.get());
    if (!owned && PyErr_ExceptionMatches(PyExc_OSError)) {
        // Not allowed to give the file away: keep at least the group, where ours to give.
        PyErr_Clear();
        Ref unchanged = new_int(-1);
        if (!unchanged) return -1;
        owned = host::call_method(module::host_os(), names.chown, descriptor_.get(), unchanged.get(),
                                  target_gid_.get());
        if (!owned && PyErr_ExceptionMatches(PyExc_OSError)) {
            PyErr_Clear();
            owned = Ref::borrow(Py_None);
        }
    }
    if (!owned) return -1;
    // Explicitly: the creation mode went through the umask, the target's bits must not.
    Ref changed = host::call_method(module::host_os(), names.chmod, descriptor_.get(), target_mode_.get());
    return changed ? 0 : -1;
}

int ReplacementFile::settle(PyObject* stream)
{
    Ref flush;
    if (host::get_optional_attr(stream, names.flush, flush) < 0) return -1;
    if (flush && !host::call(flush.get())) return -1;
    Ref fileno;
    if (host::get_optional_attr(stream, names.fileno, fileno) < 0) return -1;
    if (!fileno) return 0;
    Ref fd = host::call(fileno.get());
    if (!fd) {
        // A stream with no descriptor under it (io.UnsupportedOperation is an OSError)
        // cannot have written the temporary file.
        if (!PyErr_ExceptionMatches(PyExc_OSError)) return -1;
        PyErr_Clear();
        return 0;
    }
    int number = PyLong_AsInt(fd.get());
    if (number == -1 && PyErr_Occurred()) return -1;
    struct stat written;
    if (fstat(number, &written) != 0 || written.st_dev != device_ || written.st_ino != inode_) return 0;
    // The bytes must be on disk before the rename makes them the target's content.
    Ref synced = host::call_method(module::host_os(), names.fsync, fd.get());
    return synced ? 1 : -1;
}

int ReplacementFile::commit()
{
    Ref replaced = host::call_method(module::host_os(), names.replace, temporary_.get(), target_.get());
    if (!replaced) return -1;
    temporary_.reset();  // it is the target now
    return 0;
}

ReplacementFile::~ReplacementFile()
{
    if (!descriptor_ && !temporary_) return;
    // The first exception wins: the one that made the save fail, not one of its clean-up.
    PyObject* pending = PyErr_GetRaisedException();
    if (descriptor_) {
        Ref closed = host::call_method(module::host_os(), names.close, descriptor_.get());
        if (!closed) PyErr_Clear();
    }
    if (temporary_) {
        Ref removed = host::call_method(module::host_os(), names.unlink, temporary_.get());
        if (!removed) PyErr_Clear();
    }
    if (pending) PyErr_SetRaisedException(pending);
}

}  // namespace tolvane::callbacks
