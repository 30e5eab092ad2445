#pragma once
// Performing a "fetch" step: each address found is fetched, checked and saved, its path
// recorded in the run's data and in the row it came from, and what was refused noted.

#include "formats/recording_format.hpp"
#include "playback/addresses.hpp"
#include "playback/fetch.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser {

inline constexpr std::size_t kMaxAddressesPerStep = 60;

// What a "fetch" step needs of the run, given by the player.
struct FetchStepRun {
    std::string pageAddress;  // the main frame's current address, "" for none
    PageSide page;
    // Counts the pass's next file and gives its path, for a file of the given extension
    // (".jpg"); throws a sentence when it cannot be placed.
    std::function<std::string(const std::string& extension)> nextFile;
    // Appends a saved path under the key (in the top row of the pass, else in data) and, when
    // the address came from a row, under the same key in that row.
    std::function<void(const std::string& key, const std::string& path, const std::optional<RowPlace>& row)> recordPath;
    // Appends a note to one of the lists "__nothing", "__missing" or "__refused".
    std::function<void(const std::string& list, std::string note)> note;
};

// Performs the step on the addresses found for it (none when nothing was found). Throws the
// step's sentence when nothing was found or nothing could be saved, unless it is optional.
boost::asio::awaitable<void> fetchFiles(const Step& step, std::optional<std::vector<AddressPair>> pairs, FetchStepRun& run);

}  // namespace velka::browser
