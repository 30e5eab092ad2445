/*
 * Turns one action of a bot's reply into a change on the board or a question to the person.
 * _applyAction reads the type, gathers what a handler needs into a Call, turns away bots that lack
 * the right, and passes the Call to the handler for that type. The helpers reach the board, the
 * pending questions and the drafts through the conversation held in Here. Drafts are kept by board
 * id, so helpers working on the same board see and replace the same draft.
 */
#include "chat/chat_actions.hpp"

#include <cassert>

#include "base/base36.hpp"
#include "base/clock.hpp"
#include "model/normalize.hpp"
#include "model/roles.hpp"
#include "chat/chat_actions_kinds.hpp"
#include "chat/conversation_asks.hpp"
#include "running/board_door.hpp"
#include "running/run_loop.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace velka::chat_actions {

namespace asio = boost::asio;

namespace {

// The size must match the number of names. A size too large would leave empty entries at the end,
// and an action without a type, read as "", would then count as chief-only. comment_on_task,
// close_task, run_task and ask_details are absent, so other bots may use them.
constexpr std::array<std::string_view, 15> kChiefOnly{
    "create_task",   "start_task",   "update_task",  "move_task",     "delete_task",
    "start_bot",     "update_bot",   "start_role",   "update_role",   "delete_plugin",
    "delete_skill",  "change_setting", "start_plugin", "update_plugin", "ask_secret",
};

}  // namespace

bool chiefOnly(std::string_view type) {
    return std::find(kChiefOnly.begin(), kChiefOnly.end(), type) != kChiefOnly.end();
}

std::string _str(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool _sent(const Json& action, std::string_view key) {
    if (!action.is_object()) return false;
    auto it = action.find(key);
    // A null is treated like a missing key, so a reply that fills unused fields with null does not
    // count as sending them.
    return it != action.end() && !it->is_null();
}

Values _values(const Json& action) {
    Values out;
    // Replaces in place, so a repeated field keeps its first position: a=1, b=2, a=3 gives a=3,
    // b=2.
    const auto put = [&out](std::string field, std::string value) {
        for (auto& [name, held] : out)
            if (name == field) {
                held = std::move(value);
                return;
            }
        out.emplace_back(std::move(field), std::move(value));
    };
    if (!action.is_object()) return out;
    auto it = action.find("values");
    if (it == action.end()) return out;
    if (it->is_array()) {
        for (const auto& pair : *it) {
            if (!pair.is_object()) continue;
            auto field = pair.find("field");
            auto value = pair.find("value");
            // One malformed pair is skipped and the rest still count.
            if (field == pair.end() || value == pair.end() || !field->is_string() || !value->is_string()) continue;
            put(field->get<std::string>(), value->get<std::string>());
        }
    } else if (it->is_object()) {
        for (auto entry = it->begin(); entry != it->end(); ++entry)
            if (entry->is_string()) put(entry.key(), entry->get<std::string>());
    }
    return out;
}

// Lays the reply's fields over defaults, then sets the fields the reply may not decide. That order
// is what makes the forced values win.
std::optional<Recurrence> _fromChat(const Clock& clock, const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const std::int64_t now = toMillis(clock.now());
    // Freezes a single reading of the clock, so the defaults, the ids and the final conversion
    // work from the same millisecond.
    const ManualClock fixed{Instant(std::chrono::milliseconds(now))};
    Json schedules = Json::array();
    if (auto it = value.find("schedules"); it != value.end() && it->is_array()) {
        std::int64_t index = 0;
        for (const auto& element : *it) {
            if (!element.is_object()) continue;
            // Starting from a full default schedule lets the reply leave fields out.
            Json schedule = newSchedule("", fixed).toJson();
            for (auto entry = element.begin(); entry != element.end(); ++entry) schedule[entry.key()] = *entry;
            // Set after the copy, so an id sent in the reply is overwritten. All ids here share
            // now; the index is what tells them apart.
            schedule["id"] = "s" + base36(index) + base36(now);
            schedules.push_back(std::move(schedule));
            // Counts accepted schedules only, so skipped elements use up no index.
            ++index;
        }
    }
    Json recurrence = defaultRecurrence(fixed).toJson();
    // This also copies the raw schedules and enabled, so the two assignments below must come after
    // it. A reply with enabled false still ends up enabled.
    for (auto entry = value.begin(); entry != value.end(); ++entry) recurrence[entry.key()] = *entry;
    recurrence["schedules"] = std::move(schedules);
    recurrence["enabled"] = true;
    return toRecurrence(recurrence, fixed);
}

conversation::Conversation& talkOf(const Here& here) {
    // Checked only in builds without NDEBUG; callers must ensure that the conversation is set.
    assert(here.conversation && "a chat turn's frame comes from its conversation");
    return *here.conversation;
}

BoardDoor& doorOf(const Here& here) { return talkOf(here).door(); }

runners::RunnerParts partsOf(const Here& here) { return talkOf(here).runs().runnerParts(); }

// The parameters are taken by value because they then live in the coroutine's frame, and stay
// valid while it is suspended waiting for the answer.
asio::awaitable<bool> _confirm(Here here, std::string what, std::optional<std::string> extra) {
    auto executor = co_await asio::this_coro::executor;
    Json payload{{"what", what}, {"extra", extra ? Json(*extra) : Json()}};
    auto pending = talkOf(here).asks().ask(executor, here.boardId, asks::AskKind::confirm, std::move(payload),
                              asks::limitOf(asks::AskKind::confirm));
    const Json answer = co_await pending->answer();
    // Anything but a boolean true means no, including the text "true".
    co_return answer.is_boolean() && answer.get<bool>();
}

void _moveTask(BoardDoor& door, std::string_view taskId, std::string_view columnId) {
    const auto task = door.task(taskId);
    // Returning early for the same column also avoids a patch that could hand the task to another
    // bot.
    if (!task || task->columnId == columnId) return;
    const auto worker = run_loop::workerFor(door, *task, columnId);
    // Column and bot go into one patch, so the task is not stored in the new column with its old
    // assignment in between. If no bot takes work from the column, the current bot stays, or null
    // when there is none.
    Json fields{{"columnId", std::string(columnId)}};
    if (worker) fields["botId"] = worker->id;
    else fields["botId"] = task->botId ? Json(*task->botId) : Json();
    door.patch(task->id, fields);
}

void _answered(const Here& here, drafting::DraftKind kind, std::string_view id,
               const std::vector<std::string>& names) {
    auto& drafts = talkOf(here).drafts();
    const auto draft = drafts.draftOf(here.boardId);
    drafting::Draft next{.kind = kind, .id = std::string(id)};
    // Earlier answers carry over only for the same thing: with title answered for task t1,
    // answering column for t1 keeps both, while answering it for t2 starts with column alone and
    // replaces the draft of t1.
    if (draft && draft->kind == kind && draft->id == id) next.answered = draft->answered;
    for (const auto& name : names) next.answered.insert(name);
    drafts.nowDrafting(here.boardId, next);
}

std::string columnName(const Here& here, std::string_view columnId) {
    for (const auto& column : here.columns)
        if (column.id == columnId) return column.name;
    return std::string(columnId);
}

void endDraftOfTask(const Here& here, std::string_view taskId) {
    auto& drafts = talkOf(here).drafts();
    const auto draft = drafts.draftOf(here.boardId);
    // The kind is compared too, since drafts of other kinds sit in the same slot and must be left
    // alone.
    if (draft && draft->kind == drafting::DraftKind::task && draft->id == taskId)
        drafts.nowDrafting(here.boardId, std::nullopt);
}

namespace {

// The kinds that may wait: for the person, the vault or the plug-in builder.
asio::awaitable<Done> awaitedKind(std::string type, Call call) {
    // The final else takes every remaining type as ask_details. A type added to the list in
    // _applyAction therefore needs its own branch here, or it would run askDetails.
    Done done;
    if (type == "start_plugin") done = co_await startPlugin(std::move(call));
    else if (type == "update_plugin") done = co_await updatePlugin(std::move(call));
    else if (type == "delete_plugin") done = co_await deletePlugin(std::move(call));
    else if (type == "delete_skill") done = co_await deleteSkill(std::move(call));
    else if (type == "change_setting") done = co_await changeSetting(std::move(call));
    else if (type == "ask_secret") done = co_await askSecret(std::move(call));
    else done = co_await askDetails(std::move(call));
    co_return done;
}

}  // namespace

asio::awaitable<Done> _applyAction(Here here, Bot bot, Json action, std::optional<std::string> previousTaskId,
                                   bool fromPerson) {
    // Copied out before action is moved into the Call, because the dispatch below still needs it.
    const std::string type = _str(action, "type");
    Call call{.here = std::move(here),
              .bot = std::move(bot),
              .action = std::move(action),
              .previousTaskId = std::move(previousTaskId),
              .fromPerson = fromPerson,
              .bots = doorOf(here).bots(),
              .userName = doorOf(here).userName()};

    // Runs before the dispatch, so the handlers below are not entered for a refused action. The
    // bot's id decides, not its name, so renaming the chief changes nothing but the wording of the
    // refusal.
    if (chiefOnly(type) && call.bot.id != kChiefId) {
        const auto chief = doorOf(here).chief();
        // Falls back to the built-in name when the board has no chief.
        const std::string chiefName = chief ? chief->name : std::string(kChiefName);
        co_return Done{.line = call.bot.name + " cannot do that — only " + chiefName + " can."};
    }

    // Handlers that are awaited take over the Call by move, while those called directly borrow it
    // and finish before this coroutine returns.
    if (type == "create_task") {
        auto done = co_await createTask(std::move(call));
        co_return done;
    }
    if (type == "start_task") co_return startTask(call);
    if (type == "update_task") co_return updateTask(call);
    if (type == "move_task") co_return moveTask(call);
    if (type == "comment_on_task") co_return commentOnTask(call);
    if (type == "delete_task") {
        auto done = co_await deleteTask(std::move(call));
        co_return done;
    }
    if (type == "close_task") co_return closeTask(call);
    if (type == "run_task") co_return runTask(call);
    if (type == "start_bot") co_return startBot(call);
    if (type == "update_bot") co_return updateBot(call);
    if (type == "start_role") co_return startRole(call);
    if (type == "update_role") co_return updateRole(call);
    // Keep these names in step with the branches of awaitedKind.
    if (type == "start_plugin" || type == "update_plugin" || type == "delete_plugin" || type == "delete_skill" ||
        type == "change_setting" || type == "ask_secret" || type == "ask_details") {
        auto done = co_await awaitedKind(type, std::move(call));
        co_return done;
    }
    // An unknown or missing type ends here with a default Done rather than an error.
    co_return Done{};
}

}  // namespace velka::chat_actions
