#include "scripts/engine_scripts.hpp"

#include "platform/engine_state.hpp"

namespace velka {

EngineScripts& engineScripts() {
    // Looked up, not given: the scripts shim, the browser's watches, the worker and the stop
    // that run or end scripts are not yet given their engine's scripts.
    return EngineState::current().slot<EngineScripts>();
}

}  // namespace velka
