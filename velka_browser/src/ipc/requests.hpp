#pragma once
// The handlers of the recording operations, one per request, registered by
// `RecordingOperations::register_` in the order of its table. Each reads its arguments by
// position; the request table awaits it directly, so `args` and the session outlive it. The
// parts a handler is given (player, recorder, copier of sign-ins) outlive it too.

#include "base/json.hpp"
#include "playback/player.hpp"
#include "playback/seed.hpp"
#include "recorder/recorder.hpp"
#include "requests/session.hpp"

#include <boost/asio/awaitable.hpp>

namespace velka::browser::ipc {

using Reply = boost::asio::awaitable<Json>;

// ---- the controlled browser and the recorder ----
Reply chromeState(const Json& args, const Session& session);
Reply personalProfiles(const Json& args, const Session& session);
Reply seedCookies(Seeder& seeder, const Json& args, const Session& session);
Reply chromeProbe(const Json& args, const Session& session);
Reply chromeRestart(const Json& args, const Session& session);
Reply recordStart(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordState(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordPause(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordResume(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordStop(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordCancel(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply recordOne(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply pageText(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply responses(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply personDone(Player& player, const Json& args, const Session& session);

// ---- the stored recordings ----
Reply listRecordings(const Json& args, const Session& session);
Reply loadOne(const Json& args, const Session& session);
Reply checkOne(const Json& args, const Session& session);
Reply saveOne(const Json& args, const Session& session);
Reply removeOne(const Json& args, const Session& session);
Reply runsOf(const Json& args, const Session& session);
Reply vaultRefs(const Json& args, const Session& session);
Reply setSecret(const Json& args, const Session& session);
Reply screenshot(const Json& args, const Session& session);
Reply applyParams(const Json& args, const Session& session);
Reply applyExtract(const Json& args, const Session& session);
Reply deleteStep(const Json& args, const Session& session);
Reply replaceStep(const Json& args, const Session& session);

// ---- questions to a model and what they read ----
Reply proposeParams(const Json& args, const Session& session);
Reply proposeExtract(recorder::Recorder& recorder, const Json& args, const Session& session);
Reply splitField(const Json& args, const Session& session);
Reply peekFile(const Json& args, const Session& session);
Reply planLoop(const Json& args, const Session& session);
Reply planCalling(const Json& args, const Session& session);

// ---- playing a recording ----
// `player` outlives the request.
Reply runOne(Player& player, const Json& args, const Session& session);

}  // namespace velka::browser::ipc
