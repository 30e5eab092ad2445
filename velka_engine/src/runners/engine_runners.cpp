/*
 * Stores the given hooks and chat limits; the other members start from their defaults.
 */
#include "runners/engine_runners.hpp"

namespace velka::runners {

Runners::Runners(RunnerHooks given, ChatTurnLimits chatTurnLimits)
    : hooks(std::move(given)), chatTurn(chatTurnLimits) {}

}  // namespace velka::runners
