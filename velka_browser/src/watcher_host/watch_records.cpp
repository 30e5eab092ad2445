#include "watcher_host/watch_records.hpp"

#include "platform/engine_state.hpp"

#include <stdexcept>

namespace velka::watcher_host {

namespace {

struct WatchServicesSlot {
    std::optional<WatchServices> value;
};

}  // namespace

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

void useWatchServices(WatchServices services) { EngineState::current().slot<WatchServicesSlot>().value = std::move(services); }

const WatchServices& needServices() {
    const auto& services = EngineState::current().slot<WatchServicesSlot>().value;
    if (!services) throw std::runtime_error("watches need the rest of the app: call useWatchServices() first");
    return *services;
}

}  // namespace velka::watcher_host
