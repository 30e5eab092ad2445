#pragma once
// What the recording operations share: their arguments read by position, the refusal a
// handler answers its own failures with, and the conversions between what the recorder keeps
// and what the review reads.

#include "base/json.hpp"
#include "playback/browser_board.hpp"
#include "store/board_store.hpp"
#include "formats/recording_format.hpp"
#include "recorder/page_seen.hpp"
#include "review/calling.hpp"
#include "review/loop_plan.hpp"
#include "review/page_seen.hpp"
#include "store/file_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser::ipc {

// Argument `index` as text; the empty text when it is missing or not text.
std::string textAt(const Json& args, std::size_t index);
// Argument `index` as text, or none when it is missing or not text.
std::optional<std::string> optionalTextAt(const Json& args, std::size_t index);
// The recording read from argument `index` as an object (an empty object when it is not one):
// the recording as the client holds it, not re-read from the store. Throws as the reader does,
// and with the store's sentence, before decoding, when it is larger than a recording may be.
Recording recordingAt(const Json& args, std::size_t index);
// Throws with the store's sentence when argument `index`, an object, is larger than a recording
// may be; found without writing it out.
void requireRecordingSizeAt(const Json& args, std::size_t index);

// Runs `work` on the store's writer with its own copy of the arguments, as the mirror's
// requests do, and gives its answer: reading, decoding and writing recordings, which can be
// large, never hold up the event loop, and the work sees every write committed before it.
// `work` runs on another thread: it may touch files and pure values only, never the engine's
// state kept on the loop (the vault, the hub, the recorder). The work is named before the
// await: g++ 12 destroys a temporary made inside a co_await expression twice.
template <Json (*work)(const BrowserBoard& board, const Json& args)>
boost::asio::awaitable<Json> offTheLoop(const BrowserBoard& board, const Json& args) {
    // The copy is let go of on the writer too: a large one takes a while to take apart.
    std::function<Json()> job = [board, args]() mutable {
        const Json mine = std::move(args);
        return work(board, mine);
    };
    Json answer = co_await readOffTheLoop<Json>(board.store.writer(), std::move(job));
    co_return answer;
}

// `offTheLoop` for the requests whose argument `index` is a recording: one larger than a
// recording may be is refused on the loop, before it is copied.
template <Json (*work)(const BrowserBoard& board, const Json& args)>
boost::asio::awaitable<Json> recordingOffTheLoop(const BrowserBoard& board, const Json& args, std::size_t index = 0) {
    requireRecordingSizeAt(args, index);
    Json answer = co_await offTheLoop<work>(board, args);
    co_return answer;
}

// {"ok": false, "error": sentence}.
Json refusal(const std::string& sentence);
// The refusal of a caught failure: a player's or a step's sentence as it is, any other less a
// leading "Exception: " or "Bad state: ".
Json refusal(std::exception_ptr failure);

// Saves the recording on the store's writer, off the event loop, and gives the saved
// recording's JSON once its file is on disk.
boost::asio::awaitable<Json> saveThroughWriter(BrowserBoard board, Recording recording);

// The first vault reference of an AI account that a step of the recording (nested and switched
// off ones included) would type or use; none when there is none.
std::optional<std::string> accountSecretIn(const Recording& recording);

// The recording's page as the review reads it: its "page.json" read as the recorder wrote it;
// none when there is none.
std::optional<review::PageSeen> reviewPageOf(const std::string& dataFolder, const std::string& recordingId);
// The recorder's captured responses as the review reads them.
std::vector<review::CapturedResponse> forReview(const std::vector<CapturedResponse>& responses);

// What a loop plan works through: null unless both its source and its field are among the
// candidates; its cap the plan's when above 0, else 20, held between 1 and 1000.
Json loopThrough(const review::LoopPlan& plan, const std::vector<review::LoopCandidate>& candidates);
// The proposed descriptions of the recording's own parameters, in the proposal's order; a name
// the recording does not have is dropped.
Json callingParams(const review::Calling& calling, const Recording& recording);

}  // namespace velka::browser::ipc
