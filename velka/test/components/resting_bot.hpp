#pragma once
// A developer bot of the "work" category for tests on a real engine: a command-line bot that
// starts work only on the tasks of `startColumnId`, so tasks put anywhere else stay where they are.
#include "model/types.hpp"

#include <string>

namespace velka::testing {

inline Bot restingBot(const std::string& id, const std::string& name, const std::string& startColumnId) {
    Bot bot;
    bot.id = id;
    bot.name = name;
    bot.role = "Developer";
    bot.categoryId = "work";
    bot.avatar = "red";
    bot.provider = "anthropic";
    bot.runner = Runner::cli;
    bot.cli = "claude-code";
    bot.startColumnId = startColumnId;
    bot.doneColumnId = "done";
    return bot;
}

}  // namespace velka::testing
