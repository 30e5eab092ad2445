/*
 * Carries one typed line past up to three stops: the command hook, the unsent queue while the
 * board is away, and the board's own chat call. A stop either ends the coroutine or lets the line
 * go on. A failed command, a missing client and a failed send are told as system lines in the
 * chat, so the caller need not look at the future for them.
 */
#include "flows/chat_sending.hpp"

#include "api/board_api.hpp"
#include "api/talk_ops.hpp"
#include "base/failure.hpp"
#include "state/chat_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QRegularExpression>

#include <exception>

namespace velka::app {

namespace {

// The line's first word as typed: what a failed command is called by.
std::string firstWord(const std::string& line) {
    // Runs of whitespace count as one break and empty parts are dropped, so "/move 12 done" gives
    // "/move".
    const auto words = QString::fromStdString(line).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return words.isEmpty() ? std::string() : words.front().toStdString();
}

}  // namespace

CommandHook noCommands() {
    return [](std::string) { return QtFuture::makeReadyFuture(CommandAnswer::notHandled); };
}

QFuture<void> sendChatLine(Scope& scope, std::string line, CommandHook commands) {
    bool unknownCommand = false;
    // Only a slash at the very first position counts; "a/b" goes on as an ordinary line.
    if (line.rfind('/', 0) == 0) {
        std::exception_ptr failure;
        CommandAnswer answer = CommandAnswer::notHandled;
        try {
            // An empty hook leaves the answer at notHandled, so the line still goes on, marked as
            // unknown.
            if (commands) answer = co_await commands(line);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            scope.notifier(chatProvider).system(firstWord(line) + " did not work: " + failureText(failure));
            co_return;
        }
        if (answer == CommandAnswer::handled) co_return;
        unknownCommand = true;
    }
    // Read only after the command was awaited, so it is the link's state at the moment of sending
    // that decides.
    if (scope.read(boardAwayProvider)) {
        scope.notifier(unsentProvider).queue(line, unknownCommand);
        co_return;
    }
    const auto api = scope.read(boardApiProvider);
    if (!api) {
        scope.notifier(chatProvider).system("Could not reach the board: this window is not on one.");
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await api->chat().say(line, unknownCommand ? ChatLine::unknownCommand : ChatLine::ordinary);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) scope.notifier(chatProvider).system("Could not reach the board: " + failureText(failure));
}

}  // namespace velka::app
