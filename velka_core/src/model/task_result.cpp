/*
 * Converts a run's result to and from its JSON form, where "ok" decides which other key is written
 * or read.
 */
#include "model/task_result.hpp"

namespace velka {

Json TaskResult::toJson() const {
    Json out = Json::object();
    if (outcome) {
        out["ok"] = true;
        out["outcome"] = outcome->toJson();
        return out;
    }
    out["ok"] = false;
    out["error"] = error ? Json(*error) : Json(nullptr);
    return out;
}

std::optional<TaskResult> TaskResult::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json* ok = field(json, "ok");
    // A missing or non-boolean "ok" also lands here, so {} reads as a failure with the error
    // "failed".
    if (!ok || !ok->is_boolean() || !ok->get<bool>()) {
        const Json* error = field(json, "error");
        return TaskResult::failed(error && error->is_string() ? error->get<std::string>() : std::string("failed"));
    }
    const Json* outcome = field(json, "outcome");
    if (!outcome || !outcome->is_object()) return std::nullopt;
    return TaskResult::succeeded(TaskOutcome::fromJson(*outcome));
}

}  // namespace velka
