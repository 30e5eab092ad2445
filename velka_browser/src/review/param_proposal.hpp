#pragma once
// Which recorded values become arguments a bot can set: proposed by the model from the steps,
// then wired into the steps that typed, opened, uploaded or chose them.

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "review/think.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velka::review {

struct ProposedParam {
    std::string name;
    RecordingParamType type = RecordingParamType::string;
    std::string description;
    bool required = false;
    std::vector<std::string> stepIds;
    std::string reason;

    static ProposedParam fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const ProposedParam&) const = default;
};

// A recorded value that stays as it was.
struct FixedValue {
    std::string stepId;
    std::string reason;

    static FixedValue fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const FixedValue&) const = default;
};

struct ParamProposal {
    std::string toolName;
    std::string description;
    std::vector<ProposedParam> params;
    std::vector<FixedValue> fixed;

    static ParamProposal fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const ParamProposal&) const = default;
};

std::string paramsCase(const Recording& recording);
boost::asio::awaitable<ParamProposal> proposeParams(Recording recording, Asker asker);

}  // namespace velka::review
