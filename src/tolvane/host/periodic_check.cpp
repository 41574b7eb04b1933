/*
 * Hands the loop check to the interpreter internals and passes their status back unchanged.
 */
#include "host/periodic_check.h"

#include "host/interpreter_internals.h"

namespace tolvane::host {

int periodic_check() { return internals::handle_pending(); }

}  // namespace tolvane::host
