/*
 * Turns typed calls into named requests to the board. Each method packs its arguments into a JSON
 * array in the order the request expects; with `read` it also passes the reader that turns the
 * answer into the declared type, while `call` hands the answer back as plain Json. The groups add
 * no state of their own, so the calls here need no particular order among themselves.
 */
#include "api/talk_ops.hpp"

#include "api/board_api.hpp"
#include "api/board_readers.hpp"

namespace velka {

namespace reads = board_readers;

namespace {

// How many messages the chat loads at once.
constexpr int kMessagesLoaded = 200;

}  // namespace

QFuture<std::vector<Json>> MessageOps::load() const {
    return _api.read("messages:load", Json::array({kMessagesLoaded}), reads::objects);
}

QFuture<Json> MessageOps::append(Json message) const {
    return _api.read("messages:append", Json::array({std::move(message)}), reads::object);
}

// The whole list travels as one argument: secrets "a" and "b" are sent as [["a","b"]], not as two
// arguments.
QFuture<std::int64_t> MessageOps::redact(const std::vector<std::string>& secrets) const {
    return _api.read("messages:redact", Json::array({toJsonList(secrets)}), reads::count);
}

QFuture<Json> MessageOps::board(std::string categoryId) const {
    return _api.call("messages:board", Json::array({std::move(categoryId)}));
}

QFuture<Json> SessionOps::current() const { return _api.read("sessions:current", Json::array(), reads::object); }

QFuture<std::vector<Json>> SessionOps::list() const { return _api.read("sessions:list", Json::array(), reads::objects); }

QFuture<std::optional<Json>> SessionOps::select(std::string sessionId) const {
    return _api.read("sessions:select", Json::array({std::move(sessionId)}), reads::objectOrNone);
}

// Sends the name alone, without a session id, so which session is renamed is left to the board.
QFuture<std::optional<Json>> SessionOps::rename(std::string name) const {
    return _api.read("sessions:rename", Json::array({std::move(name)}), reads::objectOrNone);
}

// No name sends [], the name "Work" sends ["Work"], and an empty but present name is still sent,
// as [""].
QFuture<Json> SessionOps::start(std::optional<std::string> name) const {
    Json args = Json::array();
    if (name) args.push_back(std::move(*name));
    return _api.read("sessions:new", std::move(args), reads::object);
}

QFuture<std::vector<std::string>> HistoryOps::load() const { return _api.read("history:load", Json::array(), reads::texts); }

QFuture<Json> HistoryOps::add(std::string line) const { return _api.call("history:add", Json::array({std::move(line)})); }

// An ordinary line "hi" is sent as ["hi"], an unknown command as ["hi", {"unknownCommand": true}].
// A new ChatLine value needs its own case here, or it goes out like an ordinary line.
QFuture<bool> ChatOps::say(std::string text, ChatLine line) const {
    Json args = Json::array({std::move(text)});
    switch (line) {
    case ChatLine::ordinary:
        break;
    case ChatLine::unknownCommand:
        args.push_back(Json{{"unknownCommand", true}});
        break;
    }
    return _api.read("chat:say", std::move(args), reads::yes);
}

QFuture<bool> ChatOps::greet() const {
    return _api.read("chat:greet", Json::array({Json{{"botClient", true}}}), reads::yes);
}

QFuture<std::vector<std::string>> ChatOps::thinking() const { return _api.read("chat:thinking", Json::array(), reads::texts); }

QFuture<std::vector<Json>> AskOps::pending() const { return _api.read("asks:pending", Json::array(), reads::objects); }

QFuture<bool> AskOps::answer(std::string askId, Json answer) const {
    return _api.read("asks:answer", Json::array({std::move(askId), std::move(answer)}), reads::yes);
}

}  // namespace velka
