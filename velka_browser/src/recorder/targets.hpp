#pragma once
// The ways back to the element a recorded step acted on: candidate targets built from the
// element's description, each counted on the live page with the player's own resolver of the
// selector language and confirmed to find the very element the person used.

#include "devtools/cdp.hpp"
#include "formats/recording_format.hpp"
#include "recorder/raw_event.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser::targets {

// Where the page's last described element is now.
enum class Whereabouts { here, gone, unknown };

// The candidates in order of preference, each unchecked (matched 0), without repeats.
std::vector<Target> candidates(const RawElement& element);
// The candidates the page confirms, those finding exactly one element first; see the rules
// in targets.cpp for what is kept when nothing confirms.
boost::asio::awaitable<std::vector<Target>> verify(devtools::PagePtr page, std::vector<Target> candidates, std::int64_t stamp);
// How many elements `selector` finds now; a failure of the page propagates.
boost::asio::awaitable<std::int64_t> countMatches(devtools::PagePtr page, std::string selector);

// Pieces of the above, named for their tests.
std::optional<std::string> _roleOf(const RawElement& element);
std::optional<std::string> _nameOf(const RawElement& element);
std::string _quote(std::string_view text);
std::string _cssEscape(std::string_view text);
boost::asio::awaitable<Whereabouts> _whereabouts(devtools::PagePtr page, std::int64_t stamp);
boost::asio::awaitable<bool> _same(devtools::PagePtr page, std::string selector);

}  // namespace velka::browser::targets
