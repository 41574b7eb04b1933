#pragma once
// The one way the module ends the process: a built-in it needs is missing from the host's
// builtins. The pending error, if any, is printed first.
namespace tolvane::host {

[[noreturn]] void exit_for_missing_builtin();

}  // namespace tolvane::host
