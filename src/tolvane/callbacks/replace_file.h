#pragma once
// A save that never leaves its target half written: the new content goes to a temporary
// file beside the target, reaches the disk, and then takes the target's place in one rename.
// A failed save leaves the target as it was, whatever it held before.
#include <Python.h>

#include <sys/types.h>

#include "host/ref.h"

namespace tolvane::callbacks {

class ReplacementFile {
public:
    ReplacementFile() = default;
    // Closes and removes the temporary file unless commit() moved it into place; a pending
    // exception survives, and errors of the clean-up are dropped.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Readies a save of `filename` (what the caller would hand to `open`).
    //  1: a fresh temporary file exists beside the target; temporary() names it.
    //  0: write `filename` directly instead: it is no path (a descriptor), or names something
    //     other than a regular file (a directory, a device, a FIFO), or nothing is there yet
    //     and no temporary file can be made, so `open` is the one to report why.
    // -1: an exception is set and nothing was created: the target is refused, as `open`
    //     would refuse it, or it exists and no temporary file can be made beside it (writing
    //     it in place would destroy the stored value should the save fail).
    int prepare(PyObject* filename);

    // The temporary file's path, text or bytes like the target's (borrowed).
    PyObject* temporary() const { return temporary_.get(); }

    // Gives the temporary file the existing target's owner and group, where the process may
    // (a refusal is no error: the saver then owns the file), then its permission bits. To be
    // called before the first byte is written. 0, or -1 with an exception set.
    int adopt_target_attributes();

    // Flushes `stream` and, when it writes the temporary file itself (its descriptor is that
    // file), syncs it to the disk: 1. 0 when it writes elsewhere, as a replaced `open` may
    // arrange: the target must then stay as it is. -1 with an exception set.
    int settle(PyObject* stream);

    // Moves the temporary file over the target. 0, or -1 with an exception set (the
    // destructor then removes the temporary file and the target stays as it was).
    int commit();

private:
    host::Ref target_;       // the target's path with symbolic links resolved
    host::Ref temporary_;    // set while a temporary file of ours exists
    host::Ref descriptor_;   // ours, open from creation on: names the file whatever its name does
    dev_t device_ = 0;       // the temporary file's identity, to recognise the stream's file
    ino_t inode_ = 0;
    host::Ref target_mode_;  // the existing target's permission bits, uid and gid; unset for
    host::Ref target_uid_;   // a new target, which keeps what creation gives it
    host::Ref target_gid_;
};

}  // namespace tolvane::callbacks
