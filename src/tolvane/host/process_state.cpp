#include "host/process_state.h"

namespace tolvane::host {

ProcessState process;

}  // namespace tolvane::host
