#pragma once
// What the player needs from its neighbours, as narrow function slots: copying a sign-in
// from the person's own browser, the social site's pace ledger, where run files go, and
// sifting rows with a model. A default-made set holds the real neighbours (so the server and
// the tests play alike); a test may replace a slot, and a slot emptied gives the answer
// written beside it.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "playback/paths.hpp"
#include "playback/seed.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser {

// The neighbours' own types, under the names the player uses.
using SeedOutcome = SeedResult;
using PathNames = paths::PathNames;

// The pace ledger's answer as the player reads it: whether the social site may be acted on
// now, and why not. (The ledger's own header is kept out of the player's: its namespace
// would hide the player's `pace`.)
struct PaceVerdict {
    bool ok = true;
    std::string why;
};

enum class PaceAction { open, offer };

// A photograph handed to the model as a file ("001.jpg").
struct SiftImage {
    std::string name;
    std::string bytes;
    bool operator==(const SiftImage&) const = default;
};
// One row put to the model: 1 for the reading's first row.
struct SiftRow {
    std::int64_t number = 0;
    std::string text;
    std::optional<SiftImage> image;
    bool operator==(const SiftRow&) const = default;
};
// The model's answer for one row: keep only for a JSON true, "" when no reason came back.
struct SiftVerdict {
    std::int64_t n = 0;
    bool keep = false;
    std::string why;
    bool operator==(const SiftVerdict&) const = default;
};
using SiftReview =
    std::function<boost::asio::awaitable<std::vector<SiftVerdict>>(std::string words, std::vector<SiftRow> rows)>;

struct PlayerServices {
    // The real neighbours in every slot.
    PlayerServices();

    // Copies the sign-in cookies a recording needs; none when there was nothing to copy or
    // the copy failed. Empty: no copy is made.
    using SeedRun = std::function<boost::asio::awaitable<std::optional<SeedOutcome>>(std::optional<std::string> startUrl,
                                                                                     std::vector<Step> steps)>;
    SeedRun seedForRun;
    // Whether any action may be taken on the social site now, by the ledger at `paceFile`.
    // Empty: always allowed.
    std::function<PaceVerdict(const std::string& paceFile, const Clock& clock)> mayAct;
    // Notes one action in the ledger. Empty: nothing is noted.
    std::function<void(const std::string& paceFile, PaceAction action, const Clock& clock)> note;
    // Puts the ledger under a lockout for `reason`; answers the lockout's end as the ledger's
    // clock writes it for the person. Empty: "later".
    std::function<std::string(const std::string& paceFile, const std::string& reason, const Clock& clock)> lockout;
    // The path of a run file from its pattern; throws when a relative pattern would leave the
    // data folder. Empty: the path patterns' own resolvePath.
    std::function<std::string(const std::string& dataFolder, const std::string& pattern, const Json& values,
                              const PathNames& names)>
        resolvePath;
    // The model's verdicts on rows, for the person's words (the review's question). Empty:
    // sifting fails with a sentence.
    SiftReview siftRows;
};

// The `seedForRun` slot that copies through `seeder`, which outlives it.
PlayerServices::SeedRun seedingBy(Seeder& seeder);

// The pace ledger's file: the data folder's "output/facebook/pace.json".

}  // namespace velka::browser
