#pragma once
// What becomes of a line the person sends in the chat: a "/" line is offered to the chat's
// commands first; the rest goes to the board as a chat line, or waits in the queue while the
// board is away. Failures are told as lines of the chat itself.

#include "state/scope.hpp"

#include <QFuture>

#include <functional>
#include <string>

namespace velka::app {

// Whether a chat command took a "/" line.
enum class CommandAnswer { handled, notHandled };
// Offered each "/" line; a failure is told with the line's first word.
using CommandHook = std::function<QFuture<CommandAnswer>(std::string line)>;

// The hook of a chat that has no commands yet: every line goes on to the board as unknown.
CommandHook noCommands();

// Sends one line (already trimmed and not empty). The scope outlives the panels that send.
QFuture<void> sendChatLine(Scope& scope, std::string line, CommandHook commands);

}  // namespace velka::app
