#pragma once
// One engine's runners: what its start gave them (the hooks into the parts above, the time
// limits of a chat turn, and the steps, tools and shim a test or a host puts in place of the
// engine's own) and what they keep between runs (the command-line runs in progress, the turn
// of plug-in builds, the local model's time limit). The start makes them and keeps them; a
// second engine in the same process starts from nothing.

#include "runners/chat.hpp"
#include "runners/chat_turn_limits.hpp"
#include "runners/cli_runner.hpp"
#include "runners/ollama.hpp"
#include "runners/runners.hpp"
#include "runners/template_build.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velka::runners {

class Runners {
public:
    explicit Runners(RunnerHooks given = {}, ChatTurnLimits chatTurnLimits = {});
    Runners(const Runners&) = delete;
    Runners& operator=(const Runners&) = delete;

    // ---- given by the start, a host or a test; an empty one is the engine's own ----

    RunnerHooks hooks;
    ChatTurnLimits chatTurn;
    chat::ChatSteps chatSteps;
    OllamaTools ollamaTools;
    // How the scripts shim is found when a host that runs the engine inside another program
    // knows its own; empty: `cli_runner::_shimFor` of this executable.
    std::function<std::optional<cli_runner::ShimCommand>()> shimSource;
    // How long one request to the local model may take before the run fails (tests shorten it).
    std::chrono::milliseconds ollamaChatLimit{std::chrono::minutes(10)};

    // ---- kept between runs ----

    cli_runner::RunsInProgress cliRuns;
    BuildTurns buildTurns;
};

}  // namespace velka::runners
