#pragma once
// The requests a holding engine answers besides the store's own board records: this
// machine and who is connected, the command lines, plug-in servers written by bots, photos,
// plug-in templates, the chat's conversations and messages, the command history, bot memory,
// plug-in tools, mentions, a bot's chat turn and the machines allowed to join. Also the two
// hooks through which the engine reaches a desktop host's browser, and the door at which a
// machine could wait for the person's answer.

#include "base/json.hpp"
#include "history/messages.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velka::board_requests {

// Registers the store's requests and then the board's own. Registering twice without a
// reset of the request table fails with the table's sentence.
void registerBoardHandlers();

// ---- hooks a desktop host sets before it starts its engine ----

// Stops every recording being played on this machine; does nothing until a host sets it.
void stopPlayback();
void setStopPlayback(std::function<void()> stop);
// Whether a browser procedure is being recorded on this machine; false until a host sets it.
bool recordingHere();
void setRecordingHere(std::function<bool()> test);

// ---- the door ----

// Machine id to the callback that takes the person's decision on it.
std::map<std::string, std::function<void(bool)>>& _atTheDoor();
// Takes the machine's entry off the door; false when there was none. When `allow`, the
// machine is remembered as known under `name` (its id when none) and `platform`. Then the
// callback hears `allow`.
bool answerDoor(const std::string& machineId, bool allow, std::optional<std::string> name = std::nullopt,
                std::optional<std::string> platform = std::nullopt);

// ---- parts ----

// The items of a list that are string-keyed maps, in order; anything else gives none.
std::vector<Json> _rows(const Json& value);
// {"id", "name", "startedAt", "updatedAt", "messages", "current": true}
Json _summarise(const ChatSession& conversation);

}  // namespace velka::board_requests
