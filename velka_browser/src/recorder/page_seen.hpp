#pragma once
// What the recorder keeps of a recorded tab besides its steps, for the review of a recording:
// the page as the recording left it (`PageSeen`, saved as the recording's "page.json") and
// the JSON answers the page fetched (`CapturedResponse`), with the limits that keep both small.

#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser {

// A response whose declared length or body is longer is not kept.
inline constexpr std::int64_t kLongestResponse = 400000;
// Responses kept per session; the oldest goes first.
inline constexpr std::size_t kResponsesKept = 60;
// A snapshot's sketch is cut to this many characters, each of its lists to this many entries.
inline constexpr std::size_t kLongestShape = 20000;
inline constexpr std::size_t kSketchEntries = 600;
// The main region a snapshot sketches when the page has one.
inline constexpr const char* kMainRegion = "div[role=\"main\"]";

// A JSON answer the recorded page fetched.
struct CapturedResponse {
    std::string afterStepId;  // the last step's id when it came, "start" before any
    std::string url;
    Json body;
    std::int64_t at = 0;  // milliseconds since the epoch when it was kept

    Json toJson() const;
    bool operator==(const CapturedResponse&) const = default;
};

// The page as a recording left it: its visible text, its sketch and per sketch line a handle,
// a wider selector and a positional path.
struct PageSeen {
    std::string text;
    std::string shape;
    std::optional<std::vector<std::string>> handles;
    std::optional<std::vector<std::string>> wide;
    std::optional<std::vector<std::string>> paths;
    std::optional<std::string> root;

    // Throws TypeError when "text", "shape" or "root" holds another JSON type.
    static PageSeen fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const PageSeen&) const = default;
};

// The script that sketches the main region (or the body) with the page script's sketch; null
// when the page script is not in the document.
const std::string& snapshotScript();
// The snapshot made of the body text and the sketch script's answer: cut to the limits when
// the answer is an object, the text alone with an empty shape otherwise.
PageSeen pageSeenOf(std::string text, const Json& sketch);

// Whether a response of this resource type and these headers may be kept: XHR or Fetch, a
// content type holding "json" and a declared length of at most 400,000.
bool responseWanted(std::string_view resourceType, const Json& headers);
// The header's value looked up without regard to case; the empty text when missing.
std::string headerValue(const Json& headers, std::string_view name);
// The decoded body when it is at most 400,000 characters of JSON; none otherwise.
std::optional<Json> responseBody(std::string_view text);
// The first 600 entries of a sketch list.
std::vector<std::string> firstSketchEntries(std::vector<std::string> list);
// Appends `response`, dropping the oldest beyond 60.
void keepResponse(std::vector<CapturedResponse>& responses, CapturedResponse response);

}  // namespace velka::browser
