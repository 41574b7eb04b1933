#pragma once
// The last-id store: save_last_id and load_last_id, each with its code's description and
// its body.
#include "host/code_objects.h"

namespace tolvane::callbacks {

extern const host::FunctionDefinition save_last_id_function;
extern const host::FunctionDefinition load_last_id_function;

}  // namespace tolvane::callbacks
