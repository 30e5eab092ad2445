#pragma once
// Writing back what a run made: a plug-in server the bot wrote, a teammate it asked for and
// the follow-up tasks it proposed; and putting a new task on the board, which the
// conversation's actions use too.

#include "model/outcome.hpp"
#include "model/recurrence.hpp"
#include "model/types.hpp"
#include "running/run_loop.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velka::run_loop {

struct NewTaskExtras {
    std::optional<Dependency> dependency;
    std::optional<std::string> machineId;
    std::optional<Recurrence> recurrence;
};

// Puts a new task on the board with the next number and has the loop sweep 400 ms later. An
// empty body says whom the task is for; testing is required unless told otherwise.
Task createTask(BoardDoor& door, const LoopRef& loop, std::optional<std::string> botId, std::string categoryId, std::string columnId, std::string body,
                std::optional<bool> testingRequired, std::string title, NewTaskExtras extras = {});

// Writes the server, registers it among the board's plug-ins with the task's secrets, files
// the other half of a git pair when the board lacks it, runs the server's tests and lands the
// task. A failure to write, save or test passes to the run.
boost::asio::awaitable<void> _applyPlugin(LoopRef loop, Task task, Bot bot, TaskOutcome outcome, RunVoice voice, bool checking,
                                          std::string landing);

// Adds the teammate a bot asked for, unless a bot of that name (in any letter case) is there.
Added _addTeammate(BoardDoor& door, const Bot& bot, const BotOutcome& outcome);

// Files the proposed tasks (at most 15, blank ones dropped) as a chain: the first waits for
// the finished task to reach `firstColumn`, each later one for the one before it to reach
// `laterColumn`. Gives the numbers filed, in order.
std::vector<std::string> _fileProposed(BoardDoor& door, const LoopRef& loop, const Task& task, const Bot& bot, const std::vector<ProposedTask>& tasks,
                                       const std::string& firstColumn, const std::string& laterColumn);

// The three above as the loop's seams, kept where a caller already set its own.
void fillOutcomeSeams(RunLoop& loop);

}  // namespace velka::run_loop
