#pragma once
// Carrying out the actions of a bot's chat reply: the dispatcher with its check of who may do
// what, the lenient readers of an action's fields, the person's confirmation of a deletion,
// and the routines the task, drafting and settings actions share. A refusal is one sentence
// in the result, never a failure; an error of the store ends the turn.

#include "base/json.hpp"
#include "model/recurrence.hpp"
#include "model/types.hpp"
#include "chat/conversation_drafting.hpp"
#include "chat/conversation.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka::chat_actions {

using conversation::Done;
using conversation::Here;

// The kinds only the chief of staff may carry out, whoever wrote the reply: the schema a
// model is offered is no permission boundary, since a reply may come from another machine or
// from a model led astray by a page it read.
bool chiefOnly(std::string_view type);

// Carries out one action of the reply `bot` wrote and says what the reply should say about it.
// `previousTaskId` is the task filed by the latest earlier action of the same reply;
// `fromPerson` says whether the line being answered came from the person.
boost::asio::awaitable<Done> _applyAction(Here here, Bot bot, Json action, std::optional<std::string> previousTaskId,
                                          bool fromPerson);

// ---- field readers ----

// The value under the key when it is text, else "".
std::string _str(const Json& object, std::string_view key);
// The key is present with a value other than null; an empty text counts as sent.
bool _sent(const Json& action, std::string_view key);
// Field name to text, in the order first given: "values" as an array of {"field", "value"}
// (a later pair for a field replaces the earlier value) or as an object of texts; anything
// else gives none.
using Values = std::vector<std::pair<std::string, std::string>>;
Values _values(const Json& action);
// A recurrence from the reply's "recurrence": always enabled, each schedule given a fresh id;
// none for anything but an object.
std::optional<Recurrence> _fromChat(const Clock& clock, const Json& value);

// ---- shared routines ----

// Asks the person, on the turn's board, whether to delete `what` (600 s); true only for the
// answer JSON true.
boost::asio::awaitable<bool> _confirm(Here here, std::string what, std::optional<std::string> extra);
// Moves the task the way the board would, handing it to the bot that takes work from that
// column; a missing task or the same column does nothing.
void _moveTask(BoardDoor& door, std::string_view taskId, std::string_view columnId);
// Records answered fields of a drafted thing and makes it the thing being drafted.
void _answered(const Here& here, drafting::DraftKind kind, std::string_view id,
               const std::vector<std::string>& names);
// The name of the place's column with that id, else the id.
std::string columnName(const Here& here, std::string_view columnId);
// Ends the drafting when it is of that task.
void endDraftOfTask(const Here& here, std::string_view taskId);
// The turn's conversation part; every frame the conversation hands out names it.
conversation::Conversation& talkOf(const Here& here);
// The board the turn's conversation reads and changes, and what its runners reach.
BoardDoor& doorOf(const Here& here);
runners::RunnerParts partsOf(const Here& here);

}  // namespace velka::chat_actions
