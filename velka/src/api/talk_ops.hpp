#pragma once
// The groups of the typed board API over the chat: its messages, sessions, typed history,
// the chat itself and the board's questions.

#include "api/ops_group.hpp"
#include "base/json.hpp"

#include <QFuture>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velka {

class MessageOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    // The last 200 messages.
    QFuture<std::vector<Json>> load() const;
    QFuture<Json> append(Json message) const;
    // How many texts the board took out of the history; fails when the answer is not a
    // number (null counts as 0).
    QFuture<std::int64_t> redact(const std::vector<std::string>& secrets) const;
    // Tells the board which category's chat this client is about.
    QFuture<Json> board(std::string categoryId) const;
};

class SessionOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<Json> current() const;
    QFuture<std::vector<Json>> list() const;
    QFuture<std::optional<Json>> select(std::string sessionId) const;
    QFuture<std::optional<Json>> rename(std::string name) const;
    // Without a name the request goes without an argument.
    QFuture<Json> start(std::optional<std::string> name = std::nullopt) const;
};

class HistoryOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<std::string>> load() const;
    QFuture<Json> add(std::string line) const;
};

// What the person's chat line is, as the chat panel found it.
enum class ChatLine { ordinary, unknownCommand };

class ChatOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<bool> say(std::string text, ChatLine line = ChatLine::ordinary) const;
    QFuture<bool> greet() const;
    // The ids of the bots thinking now.
    QFuture<std::vector<std::string>> thinking() const;
};

class AskOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<Json>> pending() const;
    QFuture<bool> answer(std::string askId, Json answer) const;
};

}  // namespace velka
