#include "runners/engine_runners.hpp"

#include "platform/engine_state.hpp"

namespace velka::runners {

Runners& engineRunners() {
    // Looked up, not given: the bots' turns, the worker, the chat's actions, the board's
    // request handlers and the browser's review and watches that start runs are not yet
    // given their engine's runners.
    return EngineState::current().slot<Runners>();
}

}  // namespace velka::runners
