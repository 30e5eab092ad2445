#pragma once
// Chat turns answered on another machine. A bot pinned to a worker answers there: the board
// publishes the turn as "board:chat-work", the worker runs it and answers with "chat:done",
// and while it works it may borrow the plug-ins' secrets and the command line's token with
// "chat:secrets". A turn waits under its own time limit; the first of the answer and the limit
// settles it, and what comes later finds nothing.

#include "base/json.hpp"
#include "requests/session.hpp"
#include "runners/chat.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

class BoardDoor;
namespace handlers {
struct Requests;
}  // namespace handlers

// One chat turn sent to a worker; its JSON is the payload of "board:chat-work".
struct ChatWork {
    std::string runId;
    std::string machineId;
    std::string message;
    ChatContext context;
    std::optional<std::string> model;
    bool viaCli = false;
    // The bot's runner ("local" for the local model server); written only when not empty.
    std::string runner;

    Json toJson() const;
    // A "runId", "machineId", "message" or "model" that is there with another type than text
    // (null included) throws TypeError; a "context" that is not an object reads as an empty one.
    static ChatWork fromJson(const Json& json);
    bool operator==(const ChatWork&) const = default;
};

// A worker's answer to one turn: an outcome or the sentence it failed with.
struct ChatResult {
    std::optional<ChatOutcome> outcome;
    std::optional<std::string> error;

    // {"ok": true, "outcome"} or {"ok": false, "error"}.
    Json toJson() const;
    // None for a value that is not an object, or "ok" true without an "outcome" object; "ok"
    // other than exactly true gives an error ("failed" when "error" is not text).
    static std::optional<ChatResult> fromJson(const Json& json);
    bool operator==(const ChatResult&) const = default;
};

namespace remote_chat {

// The chat turns of one holding engine that wait for the worker they were sent to. The
// holding start makes it and registers its requests, which keep it; the turns it sends go
// with it.
class RemoteChat {
public:
    // Sends the chat turns of the board behind `door` to the machines joined through
    // `requests`, answers their results in its table and lends them the board's secrets. Both
    // outlive it.
    RemoteChat(BoardDoor& door, handlers::Requests& requests) : _door(door), _requests(requests) {}
    RemoteChat(const RemoteChat&) = delete;
    RemoteChat& operator=(const RemoteChat&) = delete;

    // Sends the turn to the machine and gives its outcome. Throws "on <machine>: <its error>"
    // when it answers with one, or "<machine> did not answer within <seconds> seconds" when
    // the limit passes first.
    boost::asio::awaitable<ChatOutcome> chatElsewhere(std::string machineId, std::string message,
                                                      ChatContext context, std::optional<std::string> model,
                                                      bool viaCli, std::chrono::milliseconds limit,
                                                      std::string runner);

    // Registers "chat:done" and "chat:secrets" in the table of its requests.
    void registerHandlers();

    // Whether a machine of that id is joined now.
    bool machineOnline(std::string_view machineId) const;

    // The run ids of the turns waiting for their worker.
    std::vector<std::string> pendingIds() const;

    struct Waiting;

private:
    std::shared_ptr<Waiting> sentTo(const std::string& runId, const Session& session) const;
    Json done(const Json& args, const Session& session);
    Json secrets(const Json& args, const Session& session) const;

    BoardDoor& _door;
    handlers::Requests& _requests;
    std::map<std::string, std::weak_ptr<Waiting>> _pending;
};

}  // namespace remote_chat
}  // namespace velka
