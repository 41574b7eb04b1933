#pragma once
// The deployment's settings for one report, read from the host's os.environ each time so a
// changed environment takes effect at the next report.
#include <Python.h>

#include "host/ref.h"

namespace tolvane::callbacks {

struct Settings {
    host::Ref base_url;
    host::Ref secret;
    host::Ref nonce;
    host::Ref app_id;
    host::Ref timeout;  // a float: seconds the HTTP client may wait for the reply
};

// Fills `settings`; -1 with an exception set. Every missing or empty variable, and a
// timeout that is not a finite number above 0, goes into one RuntimeError. The secret's
// value never appears in a message.
int read_settings(Settings& settings);

}  // namespace tolvane::callbacks
