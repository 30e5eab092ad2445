#pragma once
// What a bot reads before choosing a recording as a tool: when to reach for it and how to
// fill each argument it already takes, proposed by the model from the person's own words.

#include "base/json.hpp"
#include "review/think.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

namespace velka::review {

// One described argument; each text empty when absent.
struct CallingParam {
    std::string name;
    std::string description;
    std::string example;

    static CallingParam fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const CallingParam&) const = default;
};

struct Calling {
    std::string description;
    std::vector<CallingParam> params;
    std::string reason;

    static Calling fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const Calling&) const = default;
};

// An argument of the recording: its name and the JSON name of its type.
using CallingArgument = std::pair<std::string, std::string>;

std::string callingCase(const std::string& words, const std::vector<CallingArgument>& arguments);
// Empty words give "nothing said" without asking.
boost::asio::awaitable<Calling> proposeCalling(std::string words, std::vector<CallingArgument> arguments, Asker asker);

}  // namespace velka::review
