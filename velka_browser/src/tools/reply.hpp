#pragma once
// The text a bot reads after it played a recording as a tool: what the run gave back, a
// sample of it and where the full data lies, or where and why the run stopped.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velka::browser {

// The fields of a run record the reply reads.
struct ToolRun {
    std::string runId;
    bool ok = false;
    std::optional<std::string> error;
    std::int64_t stepsRun = 0;
    Json data = Json::object();
    std::optional<std::string> savedTo;

    static ToolRun fromJson(const Json& json);
    bool operator==(const ToolRun&) const = default;
};

// The reply for a run of the recording `name`. `runFile` is the run record's file; none for
// a dry run, which writes no record.
std::string replyFor(const std::string& name, const ToolRun& run, const std::optional<std::string>& runFile);

Json _trimmed(const Json& value);
std::string _plural(std::int64_t count, const std::string& word);
bool _isNote(std::string_view key);

}  // namespace velka::browser
