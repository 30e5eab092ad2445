#pragma once
// The one result type of every run of a bot's task: the run's structured outcome, or the
// sentence saying why there is none. The run loop, the runs on this machine, the runs sent
// to worker machines and the worker exchange it in the JSON form below.

#include "base/json.hpp"
#include "model/outcome.hpp"

#include <optional>
#include <string>

namespace velka {

struct TaskResult {
    std::optional<TaskOutcome> outcome;
    // Set when there is no outcome.
    std::optional<std::string> error;

    // True exactly when there is an outcome.
    bool ok() const { return outcome.has_value(); }

    static TaskResult succeeded(TaskOutcome outcome) { return TaskResult{.outcome = std::move(outcome)}; }
    static TaskResult failed(std::string error) { return TaskResult{.error = std::move(error)}; }

    // {"ok": true, "outcome": ...} or {"ok": false, "error": text or null}.
    Json toJson() const;
    // None for a value that is not a map, and for "ok" true without an "outcome" map.
    // "ok" other than exactly true gives a failure whose error is the "error" text, else
    // "failed". An outcome map that cannot be read throws TypeError.
    static std::optional<TaskResult> fromJson(const Json& json);
    bool operator==(const TaskResult&) const = default;
};

}  // namespace velka
