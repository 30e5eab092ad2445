// The task actions of a chat reply: filing, starting, filling in, moving, commenting on,
// deleting, closing and running a task.
#include "base/by_id.hpp"
#include "base/text.hpp"
#include "history/messages.hpp"
#include "model/proposed.hpp"
#include "model/recurrence.hpp"
#include "chat/chat_actions_kinds.hpp"
#include "chat/conversation_asks.hpp"
#include "running/board_door.hpp"
#include "running/outcomes.hpp"
#include "running/machine_list.hpp"
#include "running/run_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>

namespace velka::chat_actions {

namespace asio = boost::asio;

namespace {

std::string firstColumnOf(const Here& here) { return here.columns.empty() ? std::string("backlog") : here.columns.front().id; }

// The task the action names by "number", or the sentence saying there is none.
std::optional<Task> namedTask(const Call& call, Done& refusal) {
    // The number is used exactly as sent, untrimmed. The refusal is written only when the lookup
    // finds nothing, so callers test the returned optional first and hand back the refusal only
    // when it is empty.
    const std::string number = _str(call.action, "number");
    auto task = doorOf(call.here).taskNumbered(number);
    if (!task) refusal.line = "No task numbered " + number + ".";
    return task;
}

run_loop::RunLoop& runsOf(const Call& call) { return talkOf(call.here).runs(); }

// Shared by createTask and updateTask so both refuse an unknown machine in the same words, and the
// sentence lists the names that would have been accepted.
std::string noMachine(const Call& call, std::string_view machine) {
    return "There is no machine called \"" + std::string(machine) +
           "\". The machines are: " + run_loop::machineNames(runsOf(call)) + ".";
}

// Turns a full sentence into a clause that can follow a dash: "Runs every day." becomes "runs
// every day". The caller adds its own full stop, so leaving this one in would double it.
std::string describedRecurrence(const Recurrence& recurrence) {
    std::string text = describeRecurrence(recurrence);
    if (text.starts_with("Runs ")) text[0] = 'r';
    if (text.ends_with(".")) text.pop_back();
    return text;
}

// The credentials the person typed for a task filed from the chat: kept under the task's
// own vault references, never in a message; the ones marked secret are taken out of every
// stored chat line they may have been typed into.
void credentialsGiven(BoardDoor& door, const std::string& boardId, const std::string& taskId, const Json& needed, const Json& answer) {
    // An answer that is not a JSON object leaves the task and the chat untouched, and no notice is
    // posted.
    if (!answer.is_object()) return;
    std::vector<std::pair<std::string, std::string>> given;
    for (auto it = answer.begin(); it != answer.end(); ++it)
        if (it->is_string()) given.emplace_back(it.key(), it->get<std::string>());
    // The person may take any length of time to answer, so the task is looked up again here. If it
    // is gone by then, nothing is stored.
    const auto task = door.task(taskId);
    if (!task) return;
    // Every secret name the task already has goes in as null first, then the given values
    // overwrite their own names. With A and B on the task and only B answered, the patch carries A
    // as null and B with its value.
    Json secrets = Json::object();
    for (const auto& name : task->secretNames) secrets[name] = nullptr;
    for (const auto& [name, value] : given) secrets[name] = value;
    door.patch(taskId, Json{{"secrets", secrets}});

    // Only values whose credential was marked with a boolean true "secret" are collected for
    // redaction; a user name asked for beside a password stays readable in the chat. Empty values
    // are skipped because there is no text to look for, and the break keeps a value from being
    // listed twice when the same name was asked for twice.
    std::vector<std::string> secretValues;
    for (const auto& [name, value] : given) {
        if (value.empty()) continue;
        for (const auto& credential : needed)
            if (_str(credential, "name") == name && credential.contains("secret") &&
                credential["secret"].is_boolean() && credential["secret"].get<bool>()) {
                secretValues.push_back(value);
                break;
            }
    }
    if (!secretValues.empty()) messages::redactMessages(door.chats(), Session{.boardId = boardId}, secretValues);
    const std::size_t n = given.size();
    door.notice(boardId, "Stored " + std::to_string(n) + " credential" + (n == 1 ? "" : "s") + " for " +
                                         task->number + ".");
}

// The door is the start's, and outlives the conversation whose ask this waits on.
asio::awaitable<void> awaitCredentials(BoardDoor& door, std::shared_ptr<asks::Pending> pending, std::string boardId,
                                       std::string taskId, Json needed) {
    // Everything but the door is taken by value, so this coroutine's frame owns the ask, the ids
    // and the list of needed credentials while it is suspended. By the time the answer comes,
    // createTask has long since returned.
    const Json answer = co_await pending->answer();
    credentialsGiven(door, boardId, taskId, needed, answer);
}

}  // namespace

// The call is taken by value because this is a coroutine: the references to its board and action
// below point into the frame's own copy and stay good across the suspension. The order matters.
// The machine check, the one refusal here, comes first, then the previous task is moved on, then
// the new task is filed, and only then can credentials be asked for, since the ask needs the
// task's id.
asio::awaitable<Done> createTask(Call call) {
    const Here& here = call.here;
    const Json& action = call.action;
    const std::string first = firstColumnOf(here);
    const std::string wanted = _str(action, "columnId");
    // A column id that matches nothing on the board is not refused; the task quietly lands in the
    // first column.
    std::string column = first;
    for (const auto& each : here.columns)
        if (each.id == wanted) column = each.id;

    const std::string assignTo = _str(action, "assignTo");
    // A null owner means either that no bot was named or that the id matched none. It affects the
    // choice of column and the wording of the reply below.
    const Bot* owner = assignTo.empty() ? nullptr : findById(call.bots, assignTo);

    // The machine is checked before the earlier task of the reply is moved on: a refused
    // action changes nothing, and that move could start a run.
    const std::string machine = trimJs(_str(action, "machine"));
    std::optional<run_loop::MachineEntry> found;
    if (!machine.empty()) {
        found = run_loop::machineNamed(runsOf(call), machine);
        if (!found) co_return Done{.line = noMachine(call, machine)};
    }

    // The task waits only when the action says so with a boolean true and an earlier action of the
    // same reply yielded a task. The first task of a reply therefore never gets a dependency, even
    // if it asks for one.
    std::optional<Dependency> dependency;
    const bool afterPrevious = action.contains("afterPrevious") && action["afterPrevious"].is_boolean() &&
                               action["afterPrevious"].get<bool>();
    if (afterPrevious && call.previousTaskId) {
        dependency = Dependency{.afterTaskId = *call.previousTaskId, .requiresColumnId = "done"};
        // A task still sitting in the first column is moved to where work begins, its own bot's
        // start column if it has one, otherwise the board's. Say a reply files A in the backlog
        // and then B after A: A moves to the start column and B waits for it to reach "done". If A
        // has already left the first column, it is left where it is.
        if (const auto previous = doorOf(call.here).task(*call.previousTaskId); previous && previous->columnId == first) {
            const Bot* its = previous->botId ? findById(call.bots, *previous->botId) : nullptr;
            _moveTask(doorOf(call.here), previous->id, its ? its->startColumnId : here.startColumnId);
        }
    }

    const std::string finalColumn = owner ? columnForOwner(owner, column, first) : column;
    std::optional<Recurrence> recurrence;
    if (action.contains("recurrence")) recurrence = _fromChat(doorOf(call.here).clock(), action["recurrence"]);
    // Three states are kept apart: true, false and not said. A missing or non-boolean value is
    // passed on as empty, not as false.
    std::optional<bool> testing;
    if (action.contains("testingRequired") && action["testingRequired"].is_boolean())
        testing = action["testingRequired"].get<bool>();

    run_loop::NewTaskExtras extras{.dependency = dependency, .recurrence = recurrence};
    if (found) extras.machineId = found->id;
    const Task task = run_loop::createTask(doorOf(call.here), runsOf(call).ref(), assignTo.empty() ? std::nullopt : std::optional(assignTo),
                                                   here.categoryId, finalColumn, _str(action, "body"), testing,
                                                   _str(action, "title"), extras);

    // Entries that are not objects are dropped here, so the loops over this list can read fields
    // without checking again. If nothing is left, no ask is shown.
    Json needed = Json::array();
    if (action.contains("credentials") && action["credentials"].is_array())
        for (const auto& credential : action["credentials"])
            if (credential.is_object()) needed.push_back(credential);
    if (!needed.empty()) {
        std::vector<std::string> names;
        for (const auto& credential : needed) names.push_back(_str(credential, "name"));
        // The run loop is told which names are outstanding before the person is asked, so it knows
        // of them from before the moment an answer could arrive.
        runsOf(call).awaitCredentials(task.id, names);
        auto executor = co_await asio::this_coro::executor;
        auto pending = talkOf(here).asks().ask(executor, here.boardId, asks::AskKind::credentials,
                                  Json{{"taskId", task.id}, {"name", task.number}, {"needed", needed}}, std::nullopt);
        // Started detached, so the action finishes and the reply goes out while the form is still
        // open. Awaiting it here would hold back the bot's whole reply until the person had typed
        // the credentials.
        asio::co_spawn(executor, awaitCredentials(doorOf(here), pending, here.boardId, task.id, needed), asio::detached);
    }

    // The owner is mentioned only when it changed the column, which explains why the task is not
    // where the action put it. A task asked for in the backlog but filed in the owner's start
    // column reads "Created 12 in To do for Ada"; one that stayed put reads "Created 12 in
    // Backlog".
    const std::string ownerPart = owner && finalColumn != column ? " for " + owner->name : std::string();
    const std::string machinePart = found ? ", to run on " + found->name : std::string();
    const std::string lead = "Created " + task.number + " in " + columnName(here, finalColumn) + ownerPart + machinePart;
    std::string sentence;
    // Waiting takes precedence in the sentence: a task with both a dependency and a recurrence is
    // described only as waiting, though both were handed to the run loop in the extras.
    if (dependency) sentence = lead + ", waiting on the task before it.";
    else if (recurrence) sentence = lead + " — " + describedRecurrence(*recurrence) + ".";
    else sentence = lead + ".";
    doorOf(call.here).note(task.id, _str(action, "note"), sentence);
    // The id is what lets the next action of the same reply say "afterPrevious": carryOut in the
    // conversation keeps it and passes it to the following call.
    co_return Done{.line = sentence, .taskId = task.id};
}

// Files a skeleton to be filled in by later updateTask actions, so nothing can be refused here: a
// blank title becomes "New task", the body holds only headings, no bot is assigned and testing is
// switched on.
Done startTask(const Call& call) {
    const std::string column = firstColumnOf(call.here);
    std::string title = trimJs(_str(call.action, "title"));
    if (title.empty()) title = "New task";
    const std::string body =
        "## What needs doing\n\n## Dev complete when\n\n## What needs testing\n\n## Testing complete when\n";
    const Task task =
        run_loop::createTask(doorOf(call.here), runsOf(call).ref(), std::nullopt, call.here.categoryId, column, body, true, title);
    const std::string name = columnName(call.here, column);
    doorOf(call.here).note(task.id, _str(call.action, "note"), "Started this task in " + name + ".");
    // Recorded as the board's current draft only once the task exists, because the draft is
    // identified by the task's id. Later turns read it back when they build the model's context.
    talkOf(call.here).drafts().nowDrafting(call.here.boardId,
                                            drafting::Draft{.kind = drafting::DraftKind::task, .id = task.id});
    return Done{.line = "Started " + task.number + " in " + name + ".",
                .taskId = task.id,
                .opens = Opens{"task", task.id}};
}

// Gathers every change into one patch and a matching list of phrases, and writes once at the end.
// All refusals return before that write, so an unknown bot, machine or awaited task leaves the
// whole task as it was, including a new title sent in the same action. A new field needs both a
// patch entry and a phrase: without the phrase, an update of that field alone would be taken as
// nothing new.
Done updateTask(const Call& call) {
    Done refusal;
    const auto task = namedTask(call, refusal);
    if (!task) return refusal;
    const Json& action = call.action;
    Json patch = Json::object();
    std::vector<std::string> phrases;

    const std::string title = trimJs(_str(action, "title"));
    // A blank title is ignored instead of clearing the old one, and an unchanged title adds no
    // phrase. The body follows the same rule.
    if (!title.empty() && title != task->title) {
        patch["title"] = title;
        phrases.push_back("title");
    }
    const std::string body = trimJs(_str(action, "body"));
    if (!body.empty() && body != task->body) {
        patch["body"] = body;
        phrases.push_back("requirements");
    }
    if (_sent(action, "assignTo")) {
        const std::string id = trimJs(_str(action, "assignTo"));
        const Bot* bot = nullptr;
        // Here a blank value does have a meaning: it takes the task away from its bot. The pointer
        // then stays null, and the patch carries a JSON null for the owner.
        if (!id.empty()) {
            bot = findById(call.bots, id);
            if (!bot) {
                std::vector<std::string> team;
                for (const auto& each : call.bots) team.push_back(each.id + " (" + each.name + ")");
                return Done{.line = "There is no bot with the id \"" + id + "\". The team is: " + joinText(team, ", ") +
                                    "."};
            }
        }
        const std::optional<std::string> next = bot ? std::optional(bot->id) : std::nullopt;
        if (next != task->botId) {
            patch["botId"] = next ? Json(*next) : Json();
            phrases.push_back(bot ? "assigned to " + bot->name : std::string("left to whoever takes it up"));
        }
    }
    if (_sent(action, "machine")) {
        const std::string machine = trimJs(_str(action, "machine"));
        std::optional<run_loop::MachineEntry> found;
        if (!machine.empty()) {
            found = run_loop::machineNamed(runsOf(call), machine);
            if (!found) return Done{.line = noMachine(call, machine)};
        }
        const std::string next = found ? found->id : std::string();
        // A task without a machine compares as an empty string, so sending a blank machine to such
        // a task counts as no change.
        if (next != task->machineId.value_or("")) {
            patch["machineId"] = found ? Json(next) : Json();
            phrases.push_back(found ? "to run on " + found->name : std::string("to run wherever its bot does"));
        }
    }
    const bool testingSent = _sent(action, "testingRequired");
    if (action.contains("testingRequired") && action["testingRequired"].is_boolean()) {
        const bool testing = action["testingRequired"].get<bool>();
        if (testing != task->testingRequired) {
            patch["testingRequired"] = testing;
            phrases.push_back(testing ? "to be checked afterwards" : "no checking needed");
        }
    }
    std::optional<Recurrence> recurrence;
    if (action.contains("recurrence")) recurrence = _fromChat(doorOf(call.here).clock(), action["recurrence"]);
    if (recurrence) {
        patch["recurrence"] = recurrence->toJson();
        phrases.push_back("frequency");
    }
    const bool afterSent = _sent(action, "afterTask");
    if (afterSent) {
        const std::string after = trimJs(_str(action, "afterTask"));
        // Blank means the task should stop waiting, so the default dependency is written over the
        // old one.
        if (after.empty()) {
            patch["dependency"] = defaultDependency.toJson();
            phrases.push_back("nothing to wait for");
        } else {
            const auto awaited = doorOf(call.here).taskNumbered(after);
            if (!awaited) {
                std::vector<std::string> numbers;
                for (const auto& each : doorOf(call.here).taskList()) numbers.push_back(each.number);
                return Done{.line = "No task numbered " + after + ". The board has: " + joinText(numbers, ", ") + "."};
            }
            if (awaited->id == task->id) return Done{.line = task->number + " cannot wait for itself."};
            // A task that already waits on another keeps the column it was waiting for; only the
            // awaited task changes. If it waited for A to reach "review" and is now pointed at B,
            // it waits for B to reach "review". A task that waited on nothing gets "done".
            const std::string requires_ =
                task->dependency.afterTaskId ? task->dependency.requiresColumnId : std::string("done");
            patch["dependency"] = Dependency{.afterTaskId = awaited->id, .requiresColumnId = requires_}.toJson();
            phrases.push_back("waiting for " + awaited->number);
        }
    }

    // Returns before the patch, the note and the draft bookkeeping, so repeating values the task
    // already holds leaves no trace on it.
    if (phrases.empty()) return Done{.line = "Nothing new for " + task->number + "."};
    doorOf(call.here).patch(task->id, patch);
    const std::string list = joinText(phrases, ", ");
    doorOf(call.here).note(task->id, _str(action, "note"), "Filled in: " + list + ".");
    // These are the draft's questions that this update settles. They are counted by what was sent,
    // not by what changed, so confirming the present owner still answers that question, provided
    // something else in the update did change. A recurrence and a dependency both settle the
    // single question "runs".
    std::vector<std::string> answered;
    if (_sent(action, "assignTo")) answered.push_back("assignto");
    if (testingSent) answered.push_back("testingrequired");
    if (recurrence || afterSent) answered.push_back("runs");
    _answered(call.here, drafting::DraftKind::task, task->id, answered);
    return Done{.line = "Filled in " + task->number + ": " + list + ".",
                .taskId = task->id,
                .opens = Opens{"task", task->id}};
}

// Only two kinds of column accept a move from the chat: the first one, and any column in which
// some bot starts work. Everything else is refused, with a fuller explanation when the column is
// one where a bot finishes.
Done moveTask(const Call& call) {
    Done refusal;
    const auto task = namedTask(call, refusal);
    if (!task) return refusal;
    const Here& here = call.here;
    const std::string wanted = _str(call.action, "columnId");
    const Column* target = nullptr;
    for (const auto& column : here.columns)
        if (column.id == wanted) target = &column;
    if (!target) return Done{.line = "No column called " + wanted + "."};

    const bool first = !here.columns.empty() && here.columns.front().id == target->id;
    bool someoneStarts = false;
    bool someoneFinishes = false;
    for (const auto& bot : call.bots) {
        if (bot.startColumnId == target->id) someoneStarts = true;
        if (bot.doneColumnId == target->id) someoneFinishes = true;
    }
    // Taken from the copy of the task read above, so it still names the old column in the note
    // written after the move.
    const std::string present = columnName(here, task->columnId);
    if (!someoneStarts && !first) {
        // A finishing column is reached by a run. The sentence names the bot that would take the
        // task from its present column, or says that no bot does.
        if (someoneFinishes) {
            std::string line = task->number + " was not moved. A task reaches " + target->name +
                               " by being worked, not by being moved there";
            if (const auto worker = run_loop::workerFor(doorOf(call.here), *task, task->columnId))
                line += " — " + worker->name + " takes it from " + present + " and moves it when the run finishes.";
            else
                line += ", and no bot takes work from " + present +
                        " to finish it. Add one, or move it somewhere a bot starts.";
            return Done{.line = line};
        }
        return Done{.line = task->number + " was not moved: no bot takes work from " + target->name +
                            ", so it would only sit there."};
    }
    _moveTask(doorOf(call.here), task->id, target->id);
    doorOf(call.here).note(task->id, _str(call.action, "note"), "Moved from " + present + " to " + target->name + ".");
    // Leaving the first column ends the drafting of this task; a move back into the first column
    // leaves any draft as it is.
    if (!first) endDraftOfTask(here, task->id);
    return Done{.line = "Moved " + task->number + " to " + target->name + "."};
}

Done commentOnTask(const Call& call) {
    Done refusal;
    const auto task = namedTask(call, refusal);
    if (!task) return refusal;
    doorOf(call.here).comment(task->id, _str(call.action, "text"), call.bot.name);
    return Done{.line = "Commented on " + task->number + "."};
}

// Asks the person before removing anything, so it is a coroutine and owns its copy of the call
// while it waits. Whatever awaits it is held up until the question is answered.
asio::awaitable<Done> deleteTask(Call call) {
    Done refusal;
    const auto task = namedTask(call, refusal);
    if (!task) co_return refusal;
    // Gathered before the question, because the person should know which tasks depend on this one
    // before agreeing. The same names are used again in the closing sentence.
    std::vector<std::string> waiting;
    for (const auto& each : doorOf(call.here).taskList())
        if (each.dependency.afterTaskId == task->id) waiting.push_back(each.number);
    std::optional<std::string> extra;
    const std::string named = joinText(waiting, ", ");
    if (!waiting.empty()) extra = named + " would be left waiting on it.";
    std::string what = task->number;
    const bool yes = co_await _confirm(call.here, what, extra);
    if (!yes) co_return Done{.line = "Left " + task->number + " alone."};
    doorOf(call.here).remove(task->id);
    endDraftOfTask(call.here, task->id);
    std::string line = "Deleted " + task->number + ".";
    if (!waiting.empty())
        line += " " + named + " " + (waiting.size() == 1 ? "was" : "were") + " waiting on it and will not start now.";
    co_return Done{.line = line};
}

// Marks a task as finished without a run. The column is searched for in three passes of falling
// precision: what the bots do, then what the columns are called, then simply the last one.
Done closeTask(const Call& call) {
    Done refusal;
    const auto task = namedTask(call, refusal);
    if (!task) return refusal;
    // This flag is false for turns one bot hands to another, so a bot cannot get a task closed by
    // asking a second bot.
    if (!call.fromPerson)
        return Done{.line = task->number +
                            " was not closed: only the person can close a task that did not finish by running, and "
                            "this came from a bot."};
    // The columns come from the task's own category, not from the board the chat is open on, since
    // the two can differ.
    const auto columns = doorOf(call.here).columns(task->categoryId);
    if (columns.empty()) return Done{.line = task->number + " was not closed: there is no done column."};
    const Column* done = nullptr;
    for (auto it = columns.rbegin(); it != columns.rend() && !done; ++it) {
        bool finishes = false;
        bool starts = false;
        for (const auto& bot : call.bots) {
            if (bot.doneColumnId == it->id) finishes = true;
            if (bot.startColumnId == it->id) starts = true;
        }
        if (finishes && !starts) done = &*it;
    }
    for (auto it = columns.begin(); it != columns.end() && !done; ++it)
        if (lowerUnicode(it->id).find("done") != std::string::npos ||
            lowerUnicode(it->name).find("done") != std::string::npos)
            done = &*it;
    if (!done) done = &columns.back();
    // A task already in the done column but still carrying an error is not treated as finished; it
    // goes on so that the error is cleared.
    if (task->columnId == done->id && task->error.empty()) return Done{.line = task->number + " is already done."};
    // A run in progress is told to stop before the column is written, and is told that the stop is
    // a closing.
    if (runsOf(call).isRunning(task->id)) runsOf(call).stop(task->id, call.userName, run_loop::Closing::yes);
    doorOf(call.here).patch(task->id, Json{{"columnId", done->id}, {"error", ""}});
    doorOf(call.here).note(task->id, _str(call.action, "note"), "Closed as finished on " + call.userName + "'s word.");
    endDraftOfTask(call.here, task->id);
    const std::string whose = call.userName == "You" ? std::string("your") : call.userName + "'s";
    return Done{.line = "Moved " + task->number + " to " + done->name + " on " + whose + " approval."};
}

// The run loop decides whether the task can start and answers with a sentence. An empty answer
// gives a result without a line, so nothing about the run is added under the bot's reply.
Done runTask(const Call& call) {
    Done refusal;
    const auto task = namedTask(call, refusal);
    if (!task) return refusal;
    const std::string said = runsOf(call).start(task->id, call.bot);
    if (said.empty()) return Done{};
    return Done{.line = said};
}

}  // namespace velka::chat_actions
