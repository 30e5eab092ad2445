#pragma once
// The requests a holding engine answers besides the store's own board records: this
// machine and who is connected, the command lines, plug-in servers written by bots, photos,
// plug-in templates, the chat's conversations and messages, the command history, bot memory,
// plug-in tools, mentions, a bot's chat turn and the machines allowed to join. Also the two
// hooks through which the engine reaches a desktop host's browser, and the door at which a
// machine could wait for the person's answer.

#include "base/json.hpp"
#include "history/messages.hpp"
#include "runners/runners.hpp"
#include "running/watch_link.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka {
class BoardDoor;
class PhotoFetcher;
namespace handlers {
struct Requests;
}  // namespace handlers
}
namespace velka::remote_chat {
class RemoteChat;
}

namespace velka::board_requests {

// The holding engine's own requests and what they keep: the browser's hooks it was given,
// where a bot's chat turn goes when its machine is another, one photo fetcher, and the door
// at which a machine could wait for the person's answer.
// The holding start makes it and registers its requests, which keep it.
class BoardRequests {
public:
    // Answers for the board behind `door` in the table of `requests` (whose clients choose the
    // board of the chat), runs bots' work through `parts` and sends chat turns to other
    // machines through `elsewhere`; each outlives it. `browser` is what the host lent.
    BoardRequests(BoardDoor& door, handlers::Requests& requests, runners::RunnerParts parts,
                  remote_chat::RemoteChat& elsewhere, BrowserHooks browser = {});
    ~BoardRequests();
    BoardRequests(const BoardRequests&) = delete;
    BoardRequests& operator=(const BoardRequests&) = delete;

    // Registers the store's requests and then the board's own. Registering twice without a
    // reset of the request table fails with the table's sentence.
    void registerHandlers();

    // What it answers with: the board, the engine's requests, the runners, the data folder.
    BoardDoor& door() const { return _door; }
    handlers::Requests& requests() const { return _requests; }
    runners::RunnerParts runnerParts() const { return _parts; }
    const std::string& dataFolder() const;

    // Stops every recording being played on this machine, when the browser can.
    void stopPlayback() const;

    // Machine id to the callback that takes the person's decision on it.
    std::map<std::string, std::function<void(bool)>>& atTheDoor() { return _waiting; }
    // Takes the machine's entry off the door; false when there was none. When `allow`, the
    // machine is remembered as known under `name` (its id when none) and `platform`. Then
    // the callback hears `allow`.
    bool answerDoor(const std::string& machineId, bool allow, std::optional<std::string> name = std::nullopt,
                    std::optional<std::string> platform = std::nullopt);

    // The photo fetcher, opened at the first photo asked for.
    PhotoFetcher& photos();

private:
    BoardDoor& _door;
    handlers::Requests& _requests;
    runners::RunnerParts _parts;
    remote_chat::RemoteChat& _elsewhere;
    BrowserHooks _browser;
    std::unique_ptr<PhotoFetcher> _photos;
    std::map<std::string, std::function<void(bool)>> _waiting;
};

// ---- parts ----

// The items of a list that are string-keyed maps, in order; anything else gives none.
std::vector<Json> _rows(const Json& value);
// {"id", "name", "startedAt", "updatedAt", "messages", "current": true}
Json _summarise(const ChatSession& conversation);

}  // namespace velka::board_requests
