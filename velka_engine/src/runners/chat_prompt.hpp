#pragma once
// The prompt of one chat turn: the reply's schema, the system text (what every bot is told,
// who this bot is, what it may do, its notes, the board's procedures and the board itself)
// and the user text (the line, and the recent messages). The same prompt serves the command
// line and the local model server, on whichever machine answers the turn.

#include "base/clock.hpp"
#include "runners/chat_records.hpp"
#include "runners/cli_runner.hpp"
#include "runners/runners.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velka::chat {

// The prompt for a message already trimmed and not empty. Reads the board's skills, the
// bot's memory notes and work log, and the runs in progress here; their failures pass
// unchanged.
ChatPrompt _promptFor(const runners::RunnerParts& parts, const std::string& trimmed, const ChatContext& context, const Clock& clock = systemClock());

// What the bot may and may not do: the chief's, the planner's or any other bot's text.
std::string permissions(const ChatContext& context);
// The columns, the tasks, the runs in progress, the other bots and the drafting block.
std::string describeBoard(const runners::RunnerParts& parts, const ChatContext& context, const Clock& clock = systemClock());
// The runs-in-progress block for the command-line runs of this engine that have a task.
std::string inFlight(const runners::RunnerParts& parts, const ChatContext& context, const Clock& clock = systemClock());
// The same block for the runs given, at `now`.
std::string _inFlightOf(const ChatContext& context, const std::vector<cli_runner::ActiveRun>& runs, Instant now);
// The block about what the chief is filling in; empty without a drafting.
std::string drafted(const ChatContext& context);
// The text as a quoted string: backslashes doubled, then quotes escaped, then line breaks
// written as a backslash and "n".
std::string _quoted(std::string_view text);

}  // namespace velka::chat
