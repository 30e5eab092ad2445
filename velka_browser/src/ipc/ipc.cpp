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

// A handler given the board and the part it acts on, which outlive the request table's use of
// them.
template <typename Part>
handlers::Handler given(const BrowserBoard& board, Part& part,
                        Reply (*handler)(const BrowserBoard&, Part&, const Json&, const Session&)) {
    return [&board, &part, handler](const Json& args, const Session& session) {
        return handler(board, part, args, session);
    };
}

handlers::Handler given(const BrowserBoard& board, Reply (*handler)(const BrowserBoard&, const Json&, const Session&)) {
    return [&board, handler](const Json& args, const Session& session) { return handler(board, args, session); };
}

// In the order the operations are registered.
std::vector<NamedHandler> recordingRequests(const BrowserBoard& board, Player& player, Seeder& seeder,
                                            recorder::Recorder& recorder) {
    return {
        {"recordings:chrome-state", given(board, chromeState)},
        {"recordings:personal-profiles", given(board, personalProfiles)},
        {"recordings:seed-cookies", given(board, seeder, seedCookies)},
        {"recordings:chrome-probe", given(board, chromeProbe)},
        {"recordings:chrome-restart", given(board, chromeRestart)},
        {"recordings:list", given(board, listRecordings)},
        {"recordings:load", given(board, loadOne)},
        {"recordings:check", given(board, checkOne)},
        {"recordings:save", given(board, saveOne)},
        {"recordings:remove", given(board, removeOne)},
        {"recordings:runs", given(board, runsOf)},
        {"recordings:vault-refs", given(board, vaultRefs)},
        {"recordings:set-secret", given(board, setSecret)},
        {"recordings:screenshot", given(board, screenshot)},
        {"recordings:record-start", given(board, recorder, recordStart)},
        {"recordings:record-state", given(board, recorder, recordState)},
        {"recordings:record-pause", given(board, recorder, recordPause)},
        {"recordings:record-resume", given(board, recorder, recordResume)},
        {"recordings:record-stop", given(board, recorder, recordStop)},
        {"recordings:record-cancel", given(board, recorder, recordCancel)},
        {"recordings:record-one", given(board, recorder, recordOne)},
        {"recordings:page-text", given(board, recorder, pageText)},
        {"recordings:responses", given(board, recorder, responses)},
        {"recordings:propose-params", given(board, proposeParams)},
        {"recordings:apply-params", given(board, applyParams)},
        {"recordings:propose-extract", given(board, recorder, proposeExtract)},
        {"recordings:apply-extract", given(board, applyExtract)},
        {"recordings:split-field", given(board, splitField)},
        {"recordings:peek-file", given(board, peekFile)},
        {"recordings:plan-loop", given(board, planLoop)},
        {"recordings:plan-calling", given(board, planCalling)},
        {"recordings:delete-step", given(board, deleteStep)},
        {"recordings:replace-step", given(board, replaceStep)},
        {"recordings:run", given(board, player, runOne)},
        {"recordings:person-done", given(board, player, personDone)},
    };
}

}  // namespace

RecordingOperations::RecordingOperations(BrowserBoard board, handlers::RequestTable& table, Player& player,
                                         Seeder& seeder, recorder::Recorder& recorder)
    : _board(board),
      _table(table),
      _player(player),
      _seeder(seeder),
      _recorder(recorder),
      _bridge(recordingTools(board, player), board.dataFolder()) {}

void RecordingOperations::register_(boost::asio::any_io_executor loop) {
    if (_registered && _table.known()) return;
    _registered = true;
    _bridge.address(std::move(loop));
    for (auto& [name, handler] : recordingRequests(_board, _player, _seeder, _recorder))
        _table.register_(name, std::move(handler));
}

}  // namespace velka::browser::ipc
