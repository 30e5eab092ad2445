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

// A handler given the part it acts on, which outlives the request table's use of it.
template <typename Part>
handlers::Handler given(Part& part, Reply (*handler)(Part&, const Json&, const Session&)) {
    return [&part, handler](const Json& args, const Session& session) { return handler(part, args, session); };
}

// In the order the operations are registered.
std::vector<NamedHandler> recordingRequests(Player& player, Seeder& seeder, recorder::Recorder& recorder) {
    return {
        {"recordings:chrome-state", chromeState},
        {"recordings:personal-profiles", personalProfiles},
        {"recordings:seed-cookies", given(seeder, seedCookies)},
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
        {"recordings:record-start", given(recorder, recordStart)},
        {"recordings:record-state", given(recorder, recordState)},
        {"recordings:record-pause", given(recorder, recordPause)},
        {"recordings:record-resume", given(recorder, recordResume)},
        {"recordings:record-stop", given(recorder, recordStop)},
        {"recordings:record-cancel", given(recorder, recordCancel)},
        {"recordings:record-one", given(recorder, recordOne)},
        {"recordings:page-text", given(recorder, pageText)},
        {"recordings:responses", given(recorder, responses)},
        {"recordings:propose-params", proposeParams},
        {"recordings:apply-params", applyParams},
        {"recordings:propose-extract", given(recorder, proposeExtract)},
        {"recordings:apply-extract", applyExtract},
        {"recordings:split-field", splitField},
        {"recordings:peek-file", peekFile},
        {"recordings:plan-loop", planLoop},
        {"recordings:plan-calling", planCalling},
        {"recordings:delete-step", deleteStep},
        {"recordings:replace-step", replaceStep},
        {"recordings:run", given(player, runOne)},
        {"recordings:person-done", given(player, personDone)},
    };
}

}  // namespace

RecordingOperations::RecordingOperations(Player& player, Seeder& seeder, recorder::Recorder& recorder)
    : _player(player), _seeder(seeder), _recorder(recorder), _bridge(recordingTools(player)) {}

void RecordingOperations::register_(boost::asio::any_io_executor loop) {
    if (_registered && handlers::known()) return;
    _registered = true;
    _bridge.address(std::move(loop));
    for (auto& [name, handler] : recordingRequests(_player, _seeder, _recorder)) handlers::register_(name, std::move(handler));
}

}  // namespace velka::browser::ipc
