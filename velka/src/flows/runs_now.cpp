/*
 * Converts the board's run status between JSON and plain values. Reading puts up with missing or
 * odd parts, which become empty or zero or are left out, instead of failing the whole. Writing
 * uses the "runs" list in every case, so a status read from a single "running" object comes back
 * as a list of one.
 */
#include "flows/runs_now.hpp"

#include "base/numbers.hpp"

namespace velka::app {

RunNow RunNow::fromJson(const Json& json) {
    return RunNow{.taskId = textOr(json, "taskId"),
                  .botId = textOr(json, "botId"),
                  .minutes = jsonTruncated(valueAt(json, "minutes")).value_or(0),
                  .machineId = textOr(json, "machineId")};
}

Json RunNow::toJson() const {
    return Json{{"taskId", taskId}, {"botId", botId}, {"minutes", minutes}, {"machineId", machineId}};
}

HeldNow HeldNow::fromJson(const Json& json) {
    return HeldNow{.taskId = textOr(json, "taskId"), .machineId = textOr(json, "machineId"), .reason = textOr(json, "reason")};
}

Json HeldNow::toJson() const { return Json{{"taskId", taskId}, {"machineId", machineId}, {"reason", reason}}; }

RunsNow RunsNow::fromJson(const Json& json) {
    RunsNow now;
    // Anything but an object, such as null or a list, gives the empty status.
    if (!json.is_object()) return now;
    // A list under "runs" wins even when empty; only a board without one says "running".
    if (const Json* runs = field(json, "runs"); runs && runs->is_array()) {
        for (const auto& run : *runs)
            if (run.is_object()) now.runs.push_back(RunNow::fromJson(run));
    } else if (const Json* running = field(json, "running"); running && running->is_object()) {
        now.runs.push_back(RunNow{.taskId = textOr(*running, "taskId"),
                                  .botId = textOr(*running, "botId"),
                                  .minutes = jsonTruncated(valueAt(*running, "minutes")).value_or(0),
                                  .machineId = ""});
    }
    now.waiting = textsOf(listOr(json, "waiting"));
    for (const auto& held : listOr(json, "held"))
        if (held.is_object()) now.held.push_back(HeldNow::fromJson(held));
    // Keyed by task id, so when two entries name the same task the later line replaces the
    // earlier.
    for (const auto& watch : listOr(json, "watching"))
        if (watch.is_object()) now.watching[textOr(watch, "taskId")] = textOr(watch, "line");
    return now;
}

Json RunsNow::toJson() const {
    Json watches = Json::array();
    // The map goes back to the list of objects that `fromJson` reads, now in the order of the task
    // ids rather than the order the board sent.
    for (const auto& [taskId, line] : watching) watches.push_back(Json{{"taskId", taskId}, {"line", line}});
    return Json{{"runs", listJson(runs)}, {"waiting", toJsonList(waiting)}, {"held", listJson(held)}, {"watching", watches}};
}

// A given part replaces the present one whole, and an empty list clears it; only a part left unset
// keeps its value.
RunsNow RunsNow::copyWith(const RunsNowChanges& changes) const {
    return RunsNow{.runs = changes.runs.value_or(runs),
                   .waiting = changes.waiting.value_or(waiting),
                   .held = changes.held.value_or(held),
                   .watching = changes.watching.value_or(watching)};
}

// Keeps the order of `runs` and drops no duplicates: a task with two runs is listed twice.
std::vector<std::string> RunsNow::runningTasks() const {
    std::vector<std::string> ids;
    for (const auto& run : runs) ids.push_back(run.taskId);
    return ids;
}

}  // namespace velka::app
