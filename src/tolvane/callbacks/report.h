#pragma once
// One report, as every reporter makes it: settings, signer, timestamp, the signed JSON
// body, the post and the decoded reply. The reporters differ only in what their Report says.
#include <Python.h>

#include <array>
#include <cstddef>

#include "host/code_objects.h"
#include "host/frame.h"

namespace tolvane::callbacks {

// The lines of a report's steps: at the same distances from the first line in every reporter.
struct ReportLines {
    int settings;          // the settings are read before anything is signed or sent
    int construct_signer;
    int read_clock;
    int sign;              // also where the signing method is fetched
    int encode_body;
    int post;
    int decode_reply;

    constexpr explicit ReportLines(int first_line)
        : settings(first_line), construct_signer(first_line + 4), read_clock(first_line + 6),
          sign(first_line + 16), encode_body(first_line + 21), post(first_line + 30),
          decode_reply(first_line + 31)
    {
    }
    constexpr std::array<int, 7> all() const
    {
        return {settings, construct_signer, read_clock, sign, encode_body, post, decode_reply};
    }
};

// One reporter, ready to run.
struct Report {
    const host::Code* code = nullptr;
    PyObject* path = nullptr;                     // signed, and appended to the base URL
    PyObject* keys[host::max_parameters] = {};    // report keys, one per parameter, in parameter order
    std::size_t key_count = 0;
    ReportLines lines{0};
};

// Runs the report for the bound parameters `args` (key_count of them) in the reporter's
// own frame. A new reference to the decoded reply, or nullptr with the failing step's
// traceback entry added.
PyObject* run_report(host::Frame& frame, const Report& report, PyObject* const* args);

}  // namespace tolvane::callbacks
