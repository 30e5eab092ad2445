#pragma once
// What the recording operations share: their arguments read by position, the refusal a
// handler answers its own failures with, and the conversions between what the recorder keeps
// and what the review reads.

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "recorder/page_seen.hpp"
#include "review/calling.hpp"
#include "review/loop_plan.hpp"
#include "review/page_seen.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser::ipc {

// Argument `index` as text; the empty text when it is missing or not text.
std::string textAt(const Json& args, std::size_t index);
// Argument `index` as text, or none when it is missing or not text.
std::optional<std::string> optionalTextAt(const Json& args, std::size_t index);
// The recording read from argument `index` as an object (an empty object when it is not one):
// the recording as the client holds it, not re-read from the store. Throws as the reader does.
Recording recordingAt(const Json& args, std::size_t index);

// {"ok": false, "error": sentence}.
Json refusal(const std::string& sentence);
// The refusal of a caught failure: a player's or a step's sentence as it is, any other less a
// leading "Exception: " or "Bad state: ".
Json refusal(std::exception_ptr failure);

// Saves the recording through the store's writer (`committed`) and gives the saved recording's
// JSON once its file is on disk.
boost::asio::awaitable<Json> saveThroughWriter(Recording recording);

// The first vault reference of an AI account that a step of the recording (nested and switched
// off ones included) would type or use; none when there is none.
std::optional<std::string> accountSecretIn(const Recording& recording);

// The recording's page as the review reads it: its "page.json" read as the recorder wrote it;
// none when there is none.
std::optional<review::PageSeen> reviewPageOf(const std::string& recordingId);
// The recorder's captured responses as the review reads them.
std::vector<review::CapturedResponse> forReview(const std::vector<CapturedResponse>& responses);

// What a loop plan works through: null unless both its source and its field are among the
// candidates; its cap the plan's when above 0, else 20, held between 1 and 1000.
Json loopThrough(const review::LoopPlan& plan, const std::vector<review::LoopCandidate>& candidates);
// The proposed descriptions of the recording's own parameters, in the proposal's order; a name
// the recording does not have is dropped.
Json callingParams(const review::Calling& calling, const Recording& recording);

}  // namespace velka::browser::ipc
