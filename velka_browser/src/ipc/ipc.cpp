#include "ipc/ipc.hpp"

#include "ipc/requests.hpp"
#include "requests/handlers.hpp"
#include "tools/bridge.hpp"
#include "tools/recording_tools.hpp"

#include <utility>
#include <vector>

namespace velka::browser::ipc {

namespace {

struct NamedHandler {
    const char* name;
    handlers::Handler handler;
};

// In the order the operations are registered.
std::vector<NamedHandler> recordingRequests(Player& player) {
    return {
        {"recordings:chrome-state", chromeState},
        {"recordings:personal-profiles", personalProfiles},
        {"recordings:seed-cookies", seedCookies},
        {"recordings:chrome-probe", chromeProbe},
        {"recordings:chrome-restart", chromeRestart},
        {"recordings:list", listRecordings},
        {"recordings:load", loadOne},
        {"recordings:check", checkOne},
        {"recordings:save", saveOne},
        {"recordings:remove", removeOne},
        {"recordings:runs", runsOf},
        {"recordings:vault-refs", vaultRefs},
        {"recordings:set-secret", setSecret},
        {"recordings:screenshot", screenshot},
        {"recordings:record-start", recordStart},
        {"recordings:record-state", recordState},
        {"recordings:record-pause", recordPause},
        {"recordings:record-resume", recordResume},
        {"recordings:record-stop", recordStop},
        {"recordings:record-cancel", recordCancel},
        {"recordings:record-one", recordOne},
        {"recordings:page-text", pageText},
        {"recordings:responses", responses},
        {"recordings:propose-params", proposeParams},
        {"recordings:apply-params", applyParams},
        {"recordings:propose-extract", proposeExtract},
        {"recordings:apply-extract", applyExtract},
        {"recordings:split-field", splitField},
        {"recordings:peek-file", peekFile},
        {"recordings:plan-loop", planLoop},
        {"recordings:plan-calling", planCalling},
        {"recordings:delete-step", deleteStep},
        {"recordings:replace-step", replaceStep},
        {"recordings:run", [&player](const Json& args, const Session& session) { return runOne(player, args, session); }},
        {"recordings:person-done",
         [&player](const Json& args, const Session& session) { return personDone(player, args, session); }},
    };
}

}  // namespace

RecordingOperations::RecordingOperations(Player& player) : _player(player), _bridge(recordingTools(player)) {}

void RecordingOperations::register_(boost::asio::any_io_executor loop) {
    if (_registered && handlers::known()) return;
    _registered = true;
    _bridge.address(std::move(loop));
    for (auto& [name, handler] : recordingRequests(_player)) handlers::register_(name, std::move(handler));
}

}  // namespace velka::browser::ipc
