#pragma once
// Whether the person asked for a recording to work through a file another recording writes,
// one page per row, and the settings said in the same breath: proposed by the model from
// their words and the files there are.

#include "base/json.hpp"
#include "review/think.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velka::review {

struct LoopField {
    std::string name;
    std::string example;
    bool operator==(const LoopField&) const = default;
};

// A recording that has written a file, offered to the model.
struct LoopCandidate {
    std::string recordingId;
    std::string recordingName;
    std::string file;
    std::int64_t rows = 1;
    std::vector<LoopField> fields;
    bool operator==(const LoopCandidate&) const = default;
};

struct LoopPlan {
    std::string source;
    std::string field;
    std::int64_t cap = 0;
    std::string into;
    std::string filesTo;
    std::string saveTo;
    std::string skipWhen;
    std::string skipBy;
    std::string reason;

    static LoopPlan fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const LoopPlan&) const = default;
};

std::string loopCase(const std::string& words, const std::vector<LoopCandidate>& candidates);
// Empty words or no candidates give "nothing to work through" without asking.
boost::asio::awaitable<LoopPlan> proposeLoop(std::string words, std::vector<LoopCandidate> candidates, Asker asker);

}  // namespace velka::review
