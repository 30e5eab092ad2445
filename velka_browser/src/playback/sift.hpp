#pragma once
// Sifting a reading with a model: each row described in text with its photograph, put to the
// model review in batches of 25, and only the rows it keeps going on, with a note of why the
// others were dropped. No row stays or goes on a guess.

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "playback/fetch.hpp"
#include "playback/player_services.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser {

inline constexpr int kMaxSiftedRows = 200;
inline constexpr int kSiftBatch = 25;
inline constexpr std::uint64_t kMaxSiftPhotoBytes = 3'145'728;

// What sifting needs of the run, given by the player.
struct SiftRun {
    std::string pageAddress;  // the main frame's current address, "" for none
    PageSide page;            // to fetch the rows' photographs
    SiftReview review;
    // Appends one note to the list under "__sifted" in the run's data.
    std::function<void(std::string note)> note;
};

// Whether a value (a list standing for its first item) is the address of a picture.
bool looksLikeImage(const Json& value);

// A row's text for the model: one line per field (the step's fields, else the row's keys) that
// holds something other than a picture address.
std::string describeRow(const Step& step, const Json& row);

// The row's photograph, or none when it has none or it cannot be fetched or used. Never fails.
boost::asio::awaitable<std::optional<SiftImage>> picture(const Json& row, std::int64_t number, const SiftRun& run);

// The note of how many rows were kept and why the others were dropped.
std::string siftNote(const Step& step, std::int64_t rows, std::int64_t kept, const std::vector<std::string>& reasons);

// The reading after the step's "keep" words were applied: the kept rows of a list, or the one
// row (null when dropped). Throws the step's sentence for too many rows or rows without a verdict.
boost::asio::awaitable<Json> sifted(const Step& step, Json reading, const SiftRun& run);

}  // namespace velka::browser
