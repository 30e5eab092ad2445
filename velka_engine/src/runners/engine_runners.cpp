#include "runners/engine_runners.hpp"

#include "platform/engine_listing.hpp"

namespace velka::runners {

Runners::Runners(RunnerHooks given, ChatTurnLimits chatTurnLimits)
    : hooks(std::move(given)), chatTurn(chatTurnLimits), _listed(EngineListing<Runners>::list(this)) {}

Runners& engineRunners() {
    // Found, not given: the bots' turns, the worker, the chat's actions, the board's request
    // handlers and the browser's review and watches reach the runs through free functions that
    // do not carry the start's runners yet.
    return EngineListing<Runners>::newest();
}

}  // namespace velka::runners
