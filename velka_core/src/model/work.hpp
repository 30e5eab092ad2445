#pragma once
// A work order: a bot's task (or a page watch) that the board sends to the worker machine
// that runs it, as the data of the "board:work" event. The stop order of "board:work-stop"
// is read with the same reader, its other fields empty.

#include "base/json.hpp"

#include <optional>
#include <string>

namespace velka {

// The bot as a worker needs it to run the work.
struct WorkerBot {
    std::string role;
    // "cli", "api" or "local".
    std::string runner = "cli";
    std::string cli = "claude-code";
    std::string model;
    std::optional<std::string> brief;

    // "role", "runner", "cli", "model", and "brief" only when there is one.
    Json toJson() const;
    // Missing keys take the defaults above; a present key of another type than text throws
    // TypeError.
    static WorkerBot fromJson(const Json& json);
    bool operator==(const WorkerBot&) const = default;
};

struct Work {
    // "r…" for a task run, "w…" for a watch.
    std::string runId;
    std::string machineId;
    std::string taskId;
    std::string botId;
    // What the bot is told; empty for a watch.
    std::string instruction;
    WorkerBot bot;
    // The watcher to run; none for plain work.
    std::optional<std::string> watch;

    // "runId", "machineId", "taskId", "botId", "instruction", "bot", and "watch" only in a
    // watch's order.
    Json toJson() const;
    // None for a value that is not an object. Missing texts read as empty; a present one of
    // another type throws TypeError. "bot" that is not an object reads as an empty one;
    // "watch" is kept only when it is a non-empty text.
    static std::optional<Work> fromJson(const Json& json);
    bool operator==(const Work&) const = default;
};

}  // namespace velka
