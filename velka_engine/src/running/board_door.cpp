/*
 * Gives the engine one place to read and change the board: tasks, bots, categories, columns and
 * chat messages. Reads go to the store on each call and fill in what the stored records leave
 * open, such as the first category, the default columns or the user's name. Writes go to the store
 * or the chat log first and are then announced on the hub through changed, so whoever reads again
 * on the event finds the new state. Comments and notes are task patches underneath, and the
 * posting methods all end in post.
 */
#include "running/board_door.hpp"

#include "store/api_forms.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/board_tasks.hpp"
#include "model/categories.hpp"
#include "model/columns.hpp"
#include "protocol/hub.hpp"
#include "store/board_store.hpp"
#include "base/base36.hpp"
#include "base/by_id.hpp"
#include "base/iso_time.hpp"
#include "model/normalize.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <charconv>

namespace velka {

// The chat access is given the addresses of the chosen board and the clock, not copies, so both
// must outlive this object.
BoardDoor::BoardDoor(Store& store, Hub& hub, const Clock& clock, const std::string& chosenBoard)
    : _store(store), _hub(hub), _clock(clock), _chats{store.dataRoot(), &chosenBoard, &clock} {}

// A clock set before the epoch counts as 0; cast to unsigned, a negative value would become a huge
// one.
std::uint64_t BoardDoor::nowMillis() const {
    auto millis = toMillis(_clock.now());
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::string BoardDoor::nowIso() const { return toIso(_clock.now()); }

// The category a task or bot without one belongs to: the board's first.
std::string BoardDoor::firstCategoryId() { return firstCategory(board_api::loadCategories(_store)).id; }

std::string BoardDoor::chiefName() {
    auto boss = chief();
    return boss ? boss->name : std::string(kChiefName);
}

TaskList BoardDoor::taskList() {
    return board_api::taskList(_store, firstCategoryId(), _clock);
}

std::string BoardDoor::boardOf(const Task& task) { return task.categoryId.empty() ? std::string("work") : task.categoryId; }

// The test is put to the stored record's column id, before a full task is made of it.
TaskList BoardDoor::taskListIn(const std::function<bool(std::string_view columnId)>& wanted) {
    return board_api::taskListWhere(_store, [&wanted](const TaskRecord& record) { return wanted(record.columnId); },
                                    firstCategoryId(), _clock);
}

TaskList BoardDoor::scheduledTaskList() {
    return board_api::scheduledTaskList(_store, firstCategoryId(), _clock);
}

std::vector<Task> BoardDoor::tasks() { return taskList().copies(); }

std::vector<Task> BoardDoor::tasksIn(const std::function<bool(std::string_view columnId)>& wanted) {
    return taskListIn(wanted).copies();
}

std::vector<std::string> BoardDoor::taskIds() { return board_api::taskIds(_store); }

bool BoardDoor::hasTask(std::string_view id) { return board_api::hasTask(_store, id); }

// An unknown id is answered before firstCategoryId has to load the categories.
std::optional<Task> BoardDoor::task(std::string_view id) {
    if (!board_api::hasTask(_store, id)) return std::nullopt;
    auto found = board_api::taskView(_store, id, firstCategoryId(), _clock);
    if (!found) return std::nullopt;
    return *found;
}

// Both sides are lower-cased but only the number asked for is trimmed, so " T-104 " finds a task
// stored as "t-104". If several tasks carry the number, the first in the list is given.
std::optional<Task> BoardDoor::taskNumbered(std::string_view number) {
    const std::string wanted = lowerUnicode(trimJs(number));
    const TaskList found = board_api::taskListWhere(_store, 
        [&wanted](const TaskRecord& record) { return lowerUnicode(record.number) == wanted; }, firstCategoryId(),
        _clock);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// Stored bots are read against the board's current categories and roles, and protectChief then
// works on the whole list.
std::vector<Bot> BoardDoor::bots() {
    const BoardLists board = lists();
    std::vector<Bot> out;
    for (const auto& stored : board_api::loadBots(_store)) out.push_back(toBot(board, stored.toJson()));
    return protectChief(board.roles, out);
}

std::optional<Bot> BoardDoor::chief() { return bot(kChiefId); }

// Goes through the full list rather than loading one record, so a single bot, the chief included,
// has passed the same protectChief step as in bots().
std::optional<Bot> BoardDoor::bot(std::string_view id) {
    const auto all = bots();
    if (const Bot* found = findById(all, id)) return *found;
    return std::nullopt;
}

std::vector<Category> BoardDoor::categories() { return board_api::loadCategories(_store); }

BoardLists BoardDoor::lists() {
    std::vector<Role> roles;
    for (const auto& stored : board_api::loadRoles(_store)) roles.push_back(stored.toRole());
    return BoardLists::of(board_api::loadCategories(_store), std::move(roles));
}

// A board that has no columns stored gets the default ones, so callers do not have to handle a
// board without columns.
std::vector<Column> BoardDoor::allColumns() {
    std::vector<Column> out;
    for (const auto& stored : board_api::loadBoard(_store)) out.push_back(Column::fromJson(stored.toJson()));
    if (out.empty()) return defaultColumns();
    return out;
}

std::vector<Column> BoardDoor::columns(std::string_view categoryId) {
    return columnsIn(allColumns(), categoryId, categories());
}

std::string BoardDoor::userName() {
    auto name = board_api::loadUserName(_store);
    return name.empty() ? std::string("You") : name;
}

std::vector<StoredMessage> BoardDoor::history(std::string_view boardId, std::int64_t count) {
    return messages::loadMessages(_chats, Session{.boardId = std::string(boardId), .machineId = std::string()}, count);
}

namespace {

// The first run of ASCII digits in the text; empty when it has none (what "(\\d+)" finds).
std::string_view firstDigits(std::string_view text) {
    // With no digit in the text both searches stop at its end, and substr at that position with
    // length 0 is valid and empty. "T-104b7" gives "104".
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto first = std::find_if(text.begin(), text.end(), isDigit);
    auto last = std::find_if_not(first, text.end(), isDigit);
    return text.substr(static_cast<std::size_t>(first - text.begin()), static_cast<std::size_t>(last - first));
}

template <class Tasks>
std::int64_t nextNumberAfter(const Tasks& tasks) {
    // Starting from 100 makes 101 the first number of an empty board. Tasks "T-104" and "T-99"
    // give 105, while a board whose highest number is 57 still gives 101.
    std::int64_t highest = 100;
    for (const auto& candidate : tasks) {
        const std::string_view run = firstDigits(candidate.number);
        if (run.empty()) continue;
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value);
        // A run of digits too long for a whole number is not a number the board handed out.
        if (error != std::errc() || end != run.data() + run.size()) continue;
        highest = std::max(highest, value);
    }
    return saturatingAdd(highest, 1);
}

}  // namespace

std::int64_t nextNumberOf(const std::vector<Task>& tasks) { return nextNumberAfter(tasks); }

// Works on the stored records without building task views. The number is not reserved: until a
// task carrying it is stored, another call gives the same one.
std::int64_t BoardDoor::nextNumber() { return nextNumberAfter(board_api::taskRecords(_store)); }

std::string idSalt() { return randomBase36(20, 4); }

// The time alone would repeat within one millisecond; the random salt is what tells two such ids
// apart.
std::string BoardDoor::freshId(std::string_view prefix) {
    return std::string(prefix) + base36(static_cast<std::int64_t>(nowMillis())) + idSalt();
}

// Unlike freshId, this writes the milliseconds in decimal.
std::string BoardDoor::commentId() const { return "c" + std::to_string(nowMillis()) + idSalt(); }

// changed("tasks", "t1") publishes family "tasks", op "tasks:server" and id "t1". Without an id
// the key is left out, and the event names only the family.
void BoardDoor::changed(std::string_view family, std::string_view id) {
    Json payload = Json::object();
    payload["family"] = family;
    payload["op"] = std::string(family) + ":server";
    if (!id.empty()) payload["id"] = id;
    _hub.publish("board:changed", std::move(payload));
}

// The order matters here and in the other writing methods: if the store throws, no change is
// announced that did not happen.
void BoardDoor::patch(std::string_view taskId, const Json& fields) {
    board_api::patchTask(_store, taskId, fields);
    changed("tasks", taskId);
}

void BoardDoor::create(const Task& task) {
    board_api::createTask(_store, SentTask::fromJson(task.toJson()));
    changed("tasks", task.id);
}

void BoardDoor::remove(std::string_view taskId) {
    board_api::removeTask(_store, taskId);
    changed("tasks", taskId);
}

// The event carries no bot id, so a listener learns only that something among the bots changed.
void BoardDoor::setBotState(std::string_view botId, BotState state) {
    Json fields = Json::object();
    fields["state"] = nameOf(state);
    board_api::patchBot(_store, botId, fields);
    changed("bots");
}

void BoardDoor::comment(std::string_view taskId, const std::string& text, const std::string& author) {
    auto target = task(taskId);
    // An unknown task or a blank text is passed over silently. Trimming serves only this test; the
    // text is stored as it was given.
    if (!target || trimJs(text).empty()) return;
    Json list = Json::array();
    // The patch sends the whole comment list, so the earlier comments are written out again before
    // the new one. A field added to comments has to be copied here too, or it is missing from what
    // is sent.
    for (const auto& earlier : target->comments) {
        list.push_back(Json{{"id", earlier.id},
                            {"author", earlier.author},
                            {"authorType", nameOf(earlier.authorType)},
                            {"text", earlier.text},
                            {"at", earlier.at}});
    }
    // The author type is fixed to "bot" whatever author name is passed, so this is not the way to
    // record a person's comment.
    list.push_back(Json{{"id", commentId()}, {"author", author}, {"authorType", "bot"}, {"text", text}, {"at", nowIso()}});
    Json fields = Json::object();
    fields["comments"] = std::move(list);
    patch(taskId, fields);
}

void BoardDoor::note(std::string_view taskId, std::string_view text, std::string_view fallback) {
    // A text of spaces only counts as missing and gives way to the fallback. If that is blank too,
    // nothing is written.
    const std::string chosen = trimJs(trimJs(text).empty() ? fallback : text);
    if (chosen.empty()) return;
    comment(taskId, chosen, chiefName());
}

// The id and time are set here, so callers cannot choose them. What comes back is the message as
// appendMessage returned it, not the one built here.
StoredMessage BoardDoor::post(std::string_view boardId, std::string author, MessageAuthorType authorType,
                              std::optional<std::string> botId, std::string text, PostExtras extras) {
    StoredMessage message{
        .id = freshId("m"),
        .at = nowIso(),
        .author = std::move(author),
        .authorType = authorType,
        .botId = std::move(botId),
        .text = std::move(text),
        .mentions = std::move(extras.mentions),
        .action = std::move(extras.action),
        .opens = std::move(extras.opens),
    };
    auto stored = messages::appendMessage(_chats, Session{.boardId = std::string(boardId)}, message);
    changed("messages");
    return stored;
}

// The name is copied into the message next to the bot's id, so the message holds the name the bot
// had when it posted.
StoredMessage BoardDoor::postAs(const Bot& bot, std::string_view boardId, std::string text, std::optional<std::string> action,
                     std::optional<Opens> opens) {
    return post(boardId, bot.name, MessageAuthorType::bot, bot.id, std::move(text),
                PostExtras{.action = std::move(action), .opens = std::move(opens)});
}

// Signed with the constant chief name rather than chiefName(), so a renamed chief does not change
// it. The system type and the absent bot id set it apart from what the chief posts through postAs.
StoredMessage BoardDoor::notice(std::string_view boardId, std::string text) {
    return post(boardId, std::string(kChiefName), MessageAuthorType::system, std::nullopt, std::move(text));
}

}  // namespace velka
