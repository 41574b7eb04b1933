#pragma once
// The host's with statement over one context manager, step by step, so that a body written
// in C++ can sit between its entry and its exit.
#include <Python.h>

#include "host/frame.h"
#include "host/ref.h"

namespace tolvane::host {

struct Entered {
    Ref exit;   // the manager's bound __exit__
    Ref value;  // what __enter__ returned: the `as` target
};

// Looks up __enter__ on the manager's type, calls it, and only then looks up __exit__, as the
// host does. false with an exception set (the protocol TypeError, or what __enter__ raised);
// no __exit__ is called then.
bool enter(PyObject* manager, Entered& entered);

// The normal exit: __exit__(None, None, None), its result dropped untested.
// 0, or -1 with an exception set.
int exit_normally(const Entered& entered);

// The exceptional exit, for the body exception pending now: adds this frame's entry at
// `body_line` to it, makes it the handled exception while __exit__(type, exc, tb) runs at
// `exit_line`, and restores the handled exception on every outcome.
// Returns 0 when __exit__ suppressed the exception (nothing pending), or -1 with the
// exception to pass on pending: the body's own object again, or what __exit__ or the truth
// test of its result raised. Either way `return frame.fail();` adds the right entry.
int exit_with_exception(Frame& frame, const Entered& entered, int body_line, int exit_line);

}  // namespace tolvane::host
