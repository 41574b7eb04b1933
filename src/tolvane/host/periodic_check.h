#pragma once
// The check that the host's interpreter makes at a loop's back edge: pending signals and
// calls, a request for the interpreter lock, an asynchronous exception, a scheduled
// collection. The module's own loops call it after every pass.
namespace tolvane::host {

// 0, or -1 with an exception set (a signal handler's or the asynchronous exception).
int periodic_check();

}  // namespace tolvane::host
