#pragma once
// The frame of one running function: pushed as the thread's current frame for the whole
// body, so callees see it through sys._getframe, warnings and tracebacks, and popped on
// every exit path. A failing step reports through fail(), which adds this frame's
// traceback entry at the current line.
#include <Python.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "host/code_objects.h"
#include "host/internals/frame_stack.h"

namespace tolvane::host {

class Frame {
public:
    // A function's frame: `func` is the module function object made from `code`, `args` its
    // bound parameters (code.argcount of them, borrowed), `tstate` the calling thread's state.
    // Check ok() before use: pushing can fail for want of memory.
    Frame(PyThreadState* tstate, PyObject* func, const Code& code, PyObject* const* args);
    // The module body's frame, with the module dictionary as globals and locals.
    Frame(const Code& module_code, PyObject* module_dict);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    bool ok() const { return frame_ != nullptr; }

    // Moves the frame to `line`, one of the code's step lines: what a callee or a traceback
    // sees as this frame's line. One code unit per line of the code: a line outside it would
    // point past the code.
    void line(int line)
    {
        assert(std::ranges::find(code_->step_lines, line) != code_->step_lines.end());
        auto index = static_cast<unsigned>(line - first_line_);
        if (index >= unit_count_) index = 0;
        char* target = code_units_ + index * internals::code_unit_size;
        // One pointer stored into the frame's field (memcpy: the field's type is the host's own).
        std::memcpy(instruction_, &target, sizeof target);
    }

    // The back edge of a loop at `line`: what the host's interpreter checks there (pending
    // signals and calls, a request for the interpreter lock, an asynchronous exception, a
    // scheduled collection), this checks too. 0, or -1 with an exception set.
    int back_edge(int line);

    // Adds this frame's traceback entry at the current line to the pending exception,
    // unless its traceback already begins with this frame. Returns nullptr / -1 so a
    // failing step reads `return frame.fail();`.
    PyObject* fail();
    int fail_status();

    // Same, for an exception object held outside the thread state.
    void add_entry(PyObject* exception);

    // Leaves early (the module body leaves its frame before its last steps).
    void pop();

private:
    void start();

    PyThreadState* tstate_ = nullptr;
    void* frame_ = nullptr;  // the host's interpreter frame, opaque outside host/internals/
    const Code* code_;
    // Where the frame keeps its current instruction, and the code that it points into.
    void* instruction_ = &line_sink_;
    char* code_units_ = nullptr;
    char* line_sink_ = nullptr;  // where line moves go while no frame is pushed
    int first_line_ = 0;
    unsigned unit_count_ = 1;
};

}  // namespace tolvane::host
