#pragma once
// A save that never leaves its target half written: the new content goes to a temporary
// file beside the target, reaches the disk, and then takes the target's place in one rename.
// A failed save leaves the target as it was, whatever it held before.
#include <Python.h>

#include "host/ref.h"

namespace tolvane::callbacks {

class ReplacementFile {
public:
    ReplacementFile() = default;
    // Removes the temporary file unless commit() moved it into place; a pending exception
    // survives, and an error of the removal is dropped.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Readies a save of `filename` (what the caller would hand to `open`).
    //  1: a fresh temporary file exists beside the target; temporary() names it.
    //  0: write `filename` directly instead: it is no path (a descriptor), or names something
    //     other than a regular file (a directory, a device, a FIFO), or `open` is the one to
    //     report why it cannot be written.
    // -1: an exception is set; the target is refused, as `open` would refuse it, and nothing
    //     was created.
    int prepare(PyObject* filename);

    // The temporary file's path, text or bytes like the target's (borrowed).
    PyObject* temporary() const { return temporary_.get(); }

    // Gives the temporary file the target's permission bits, if there was a target, and
    // moves it over the target. 0, or -1 with an exception set (the destructor then removes
    // the temporary file and the target stays as it was).
    int commit();

private:
    host::Ref target_;     // the target's path with symbolic links resolved
    host::Ref temporary_;  // set while a temporary file of ours exists
    long mode_ = -1;       // the existing target's permission bits; -1 when there was none
};

// Pushes what `stream` buffered to the disk: flush() when it has one, then os.fsync when its
// fileno() works. 0, or -1 with an exception set.
int sync_stream(PyObject* stream);

}  // namespace tolvane::callbacks
