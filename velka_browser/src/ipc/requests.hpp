#pragma once
// The handlers of the recording operations, one per request, registered by
// `RecordingOperations::register_` in the order of its table. Each reads its arguments by
// position; the request table awaits it directly, so `args` and the session outlive it. The
// parts a handler is given (player, recorder, copier of sign-ins) outlive it too.

#include "base/json.hpp"
#include "playback/browser_board.hpp"
#include "playback/player.hpp"
#include "playback/seed.hpp"
#include "recorder/recorder.hpp"
#include "requests/session.hpp"

#include <boost/asio/awaitable.hpp>

namespace velka::browser::ipc {

using Reply = boost::asio::awaitable<Json>;

// ---- the controlled browser and the recorder ----
Reply chromeState(const BrowserBoard& board, const Json& args, const Session& session);
Reply personalProfiles(const BrowserBoard& board, const Json& args, const Session& session);
Reply seedCookies(const BrowserBoard& board, Seeder& seeder, const Json& args, const Session& session);
Reply chromeProbe(const BrowserBoard& board, const Json& args, const Session& session);
Reply chromeRestart(const BrowserBoard& board, const Json& args, const Session& session);
Reply recordStart(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordState(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordPause(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordResume(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordStop(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordCancel(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordOne(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply pageText(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply responses(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply personDone(const BrowserBoard& board, Player& player, const Json& args, const Session& session);

// ---- the stored recordings ----
Reply listRecordings(const BrowserBoard& board, const Json& args, const Session& session);
Reply loadOne(const BrowserBoard& board, const Json& args, const Session& session);
Reply checkOne(const BrowserBoard& board, const Json& args, const Session& session);
Reply saveOne(const BrowserBoard& board, const Json& args, const Session& session);
Reply removeOne(const BrowserBoard& board, const Json& args, const Session& session);
Reply runsOf(const BrowserBoard& board, const Json& args, const Session& session);
Reply vaultRefs(const BrowserBoard& board, const Json& args, const Session& session);
Reply setSecret(const BrowserBoard& board, const Json& args, const Session& session);
Reply screenshot(const BrowserBoard& board, const Json& args, const Session& session);
Reply applyParams(const BrowserBoard& board, const Json& args, const Session& session);
Reply applyExtract(const BrowserBoard& board, const Json& args, const Session& session);
Reply deleteStep(const BrowserBoard& board, const Json& args, const Session& session);
Reply replaceStep(const BrowserBoard& board, const Json& args, const Session& session);

// ---- questions to a model and what they read ----
Reply proposeParams(const BrowserBoard& board, const Json& args, const Session& session);
Reply proposeExtract(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session& session);
Reply splitField(const BrowserBoard& board, const Json& args, const Session& session);
Reply peekFile(const BrowserBoard& board, const Json& args, const Session& session);
Reply planLoop(const BrowserBoard& board, const Json& args, const Session& session);
Reply planCalling(const BrowserBoard& board, const Json& args, const Session& session);

// ---- playing a recording ----
// `player` outlives the request.
Reply runOne(const BrowserBoard& board, Player& player, const Json& args, const Session& session);

}  // namespace velka::browser::ipc
