#pragma once
// The one door through which the scheduler, the run loop, watch runs, the run requests, the
// engine's start and the board's conversation read and change the board. Every read goes to
// the store and hands out the board model's records, which the store keeps beside its own and
// makes again only for the tasks that changed; every change goes through the
// store and is then announced with "board:changed" (op: the family and ":server") on the
// engine's hub, so connected windows reload and the run loop sweeps. Nothing here waits.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "history/messages.hpp"
#include "model/normalize.hpp"
#include "model/roles.hpp"
#include "model/task_list.hpp"
#include "model/types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

class Hub;
class Store;

class BoardDoor {
public:
    // Reads and changes the board of `store`, announces on `hub`, and stamps what it writes
    // with `clock`; a conversation is chosen as the board's requests choose it (`chosenBoard`,
    // the category the clients named last, for a board id left empty). Each outlives the door.
    BoardDoor(Store& store, Hub& hub, const Clock& clock, const std::string& chosenBoard);
    BoardDoor(const BoardDoor&) = delete;
    BoardDoor& operator=(const BoardDoor&) = delete;

    // What the door is given, for the parts that hand it on (the runners, the board's requests).
    Store& store() const { return _store; }
    Hub& hub() const { return _hub; }
    const Clock& clock() const { return _clock; }
    // Where the board's conversations are kept, as the door posts into them.
    const messages::ChatFolder& chats() const { return _chats; }

    // ---- reading ----

    // Every task, in the store's order, as one list of the board model's records. Holding it
    // keeps the tasks as they were. Every task is read: a reader that walks the board often takes
    // one of the narrower lists below.
    TaskList taskList();
    // The tasks standing in a column `wanted` accepts, in the store's order; only those are read.
    TaskList taskListIn(const std::function<bool(std::string_view columnId)>& wanted);
    // The tasks the scheduler decides about, in the store's order: those that recur or wait on
    // another task, and every task those wait on.
    TaskList scheduledTaskList();
    // Every task, in the store's order, as copies of their own.
    // The chat board a task's messages go to: its category's, or "work" when it has none.
    static std::string boardOf(const Task& task);

    std::vector<Task> tasks();
    // The tasks standing in a column `wanted` accepts, in the store's order; only those are read.
    std::vector<Task> tasksIn(const std::function<bool(std::string_view columnId)>& wanted);
    // Every task's id, in the store's order.
    std::vector<std::string> taskIds();
    // The first task with exactly this id; only that task is read.
    std::optional<Task> task(std::string_view id);
    // Whether a task has exactly this id.
    bool hasTask(std::string_view id);
    // The first task whose number matches, trimmed and without regard to case ("task-101").
    std::optional<Task> taskNumbered(std::string_view number);
    // Every bot, exactly one chief of staff first.
    std::vector<Bot> bots();
    // The bot "velka".
    std::optional<Bot> chief();
    // The bot with exactly this id.
    std::optional<Bot> bot(std::string_view id);
    // The store's categories; empty when the board has set none.
    std::vector<Category> categories();
    // The board's categories and roles, each with its default while the board has none: what a
    // task's, a bot's and a role's defaults come from.
    BoardLists lists();
    // Every column of the store; the five default columns when it has none.
    std::vector<Column> allColumns();
    // The columns of that category's board.
    std::vector<Column> columns(std::string_view categoryId);
    // The person's name on the board; "You" when it has none.
    std::string userName();
    // The last `count` messages of the current conversation of that board.
    std::vector<StoredMessage> history(std::string_view boardId, std::int64_t count);
    // One more than the highest task number, at least 101.
    std::int64_t nextNumber();
    // The prefix, the time in milliseconds in base 36 and four random base-36 characters.
    std::string freshId(std::string_view prefix);

    // ---- changing ----

    // Merges the fields into the task; an unknown id changes nothing but is still announced.
    void patch(std::string_view taskId, const Json& fields);
    // Adds the task, or replaces the task with its id.
    void create(const Task& task);
    void remove(std::string_view taskId);
    void setBotState(std::string_view botId, BotState state);
    // Appends one bot comment; nothing for an unknown task or a blank text.
    void comment(std::string_view taskId, const std::string& text, const std::string& author);
    // A comment by the chief: the text, else the fallback, trimmed; nothing when both are blank.
    void note(std::string_view taskId, std::string_view text, std::string_view fallback);

    struct PostExtras {
        std::optional<std::string> action;
        std::vector<std::string> mentions;
        std::optional<Opens> opens;
    };

    // Appends a message to the current conversation of that board and gives it as stored.
    StoredMessage post(std::string_view boardId, std::string author, MessageAuthorType authorType,
                       std::optional<std::string> botId, std::string text, PostExtras extras = {});
    // A message from the bot, under its name.
    StoredMessage postAs(const Bot& bot, std::string_view boardId, std::string text,
                         std::optional<std::string> action = std::nullopt, std::optional<Opens> opens = std::nullopt);
    // A system message from "Velka".
    StoredMessage notice(std::string_view boardId, std::string text);

    // Publishes "board:changed" with {"family", "op": family + ":server"}, and "id" when the change
    // is of that one record.
    void changed(std::string_view family, std::string_view id = {});

private:
    std::string firstCategoryId();
    std::string chiefName();
    std::uint64_t nowMillis() const;
    std::string nowIso() const;
    // The id of a comment written by the engine: "c", the time in milliseconds in decimal and
    // four random base-36 characters.
    std::string commentId() const;

    Store& _store;
    Hub& _hub;
    const Clock& _clock;
    messages::ChatFolder _chats;
};

// One more than the highest number among the tasks, at least 101 (what `nextNumber` gives).
std::int64_t nextNumberOf(const std::vector<Task>& tasks);
// A random whole number below 2^20 in base 36, padded with "0" to four characters: what ends a
// fresh id and a comment's id.
std::string idSalt();

}  // namespace velka
