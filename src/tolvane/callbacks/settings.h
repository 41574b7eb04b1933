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

// Fills `settings`; -1 with an exception set. Every missing or empty variable, a secret
// that is not valid text, and a timeout that is not a finite number of seconds above 0 that
// the socket layer can wait for, go into one RuntimeError that names the variables and
// never shows their values.
int read_settings(Settings& settings);

}  // namespace tolvane::callbacks
