#include "host/runtime.h"

#include "host/function_type.h"

namespace tolvane::host {

Runtime runtime;

int ready_runtime()
{
    // What an earlier attempt made before it failed is dropped: no function was made from it.
    for (std::size_t i = 0; i < runtime.code_count; ++i) {
        Code& code = runtime.codes[i];
        Py_CLEAR(code.object);
        Py_CLEAR(code.name);
        Py_CLEAR(code.qualname);
        Py_CLEAR(code.parameter_names);
        code = Code{};
    }
    runtime.code_count = 0;
    if (intern_runtime_names(runtime.names) < 0) return -1;
    fast::take_text_methods();
    return ready_function_type();
}

}  // namespace tolvane::host
