#pragma once
// What the review uses of the page a recording left and of the JSON the page fetched while it
// was recorded, as the recorder keeps them.

#include "base/json.hpp"

#include <string>
#include <vector>

namespace velka::review {

// The page as the recording left it: its numbered sketch, per sketch line a handle, a wider
// selector and a positional path, and the container the sketch was drawn from.
struct PageSeen {
    std::string shape;
    std::vector<std::string> handles;
    std::vector<std::string> wide;
    std::vector<std::string> paths;
    std::string root;
    bool operator==(const PageSeen&) const = default;
};

// A JSON answer the recorded page fetched, after which step, from where, decoded.
struct CapturedResponse {
    std::string afterStepId;
    std::string url;
    Json body;
    bool operator==(const CapturedResponse&) const = default;
};

}  // namespace velka::review
