#include "watcher_host/watch_records.hpp"

namespace velka::watcher_host {

WatchEnd WatchEnd::fromJson(const Json& json) {
    WatchEnd out;
    if (!json.is_object()) return out;
    out.error = optText(json, "error");
    if (!out.error) out.summary = optText(json, "summary");
    return out;
}

Json WatchEnd::toJson() const {
    Json out = Json::object();
    if (error) {
        out["ok"] = false;
        out["error"] = *error;
        return out;
    }
    out["ok"] = true;
    out["summary"] = textOrNull(summary);
    return out;
}


}  // namespace velka::watcher_host
