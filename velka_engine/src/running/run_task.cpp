// Running one task: the claim of its machine, ".run.json", the brief, the work, the write-back
// and the end that frees the machine; reporting runs cut short by a stop. What comes after a
// run (the next task, the bot's state, the status) is the run loop's, reached through `RunHost`.
#include "running/run_task.hpp"

#include "base/clock.hpp"
#include "base/failure.hpp"
#include "base/iso_time.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "history/work_history.hpp"
#include "machines/identity.hpp"
#include "model/roles.hpp"
#include "requests/handlers.hpp"
#include "running/bot_turns.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "running/run_timers.hpp"
#include "store/board_api.hpp"
#include "store/data_root.hpp"
#include "store/json_files.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace velka::run_loop {

namespace asio = boost::asio;

namespace {

// Milliseconds between the end of a run and the start of the next waiting task.
constexpr std::int64_t kNextAfterRun = 800;
// How many notes a brief carries; the latest are kept.
constexpr std::size_t kBriefNotes = 12;
// The longest a note may be in a brief, in UTF-16 units and not bytes.
constexpr std::size_t kNoteText = 700;

const std::string kNoWork = "the work did not get done";
const std::string kVelkaName(kChiefName);

// A failure of the run whose message is the words the person is told.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};


// Matches the openings of comments the engine writes itself, such as "Picked this up and started
// work." and "Run failed: ". The brief leaves these out so that the bot reads only real notes.
// Whoever rewords such a comment in this code must change the pattern with it.
const Regex& housekeepingComments() {
    static const Regex pattern = Regex::constant("^(Picked this up|Run (failed|stopped)|Moved from|Finished|Interrupted)",
                                                 RegexFlags{.ignoreCase = true});
    return pattern;
}

// The three operations a run hands to the outcome handlers, bound to one task and bot.
RunVoice voiceFor(BoardDoor& door, const Task& task, const Bot& bot) {
    // The three functions keep their own copies of the task id, the bot and the board name, so
    // they do not depend on the run's frame. The door is held by reference and must outlive them.
    RunVoice voice;
    voice.say = [&door, taskId = task.id, author = bot.name](const std::string& text) {
        door.comment(taskId, text, author);
    };
    voice.post = [&door, bot, where = BoardDoor::boardOf(task)](const std::string& text,
                                                                std::optional<std::string> action) {
        door.postAs(bot, where, text, std::move(action));
    };
    voice.move = [&door, taskId = task.id](const std::string& columnId) {
        Json fields = Json::object();
        fields["columnId"] = columnId;
        door.patch(taskId, fields);
    };
    return voice;
}

// The column where the task's work lands.
std::string landingColumn(const Task& task, const Bot& bot, const std::vector<Column>& columns) {
    if (task.testingRequired)
        for (const auto& column : columns)
            if (column.id == bot.doneColumnId) return column.id;
    return columns.empty() ? std::string("done") : columns.back().id;
}

// Reads the whole list, changes one entry and saves the whole list back, then tells the board that
// the skills changed.
void saveSkill(BoardDoor& door, const SkillOutcome& skill) {
    auto stored = board_api::loadSkills(door.store());
    auto same = std::find_if(stored.begin(), stored.end(), [&](const StoredSkill& s) { return s.id == skill.id; });
    // A skill with the same id is replaced where it stands, and its `when` is kept as stored. A
    // new skill goes to the end with an empty `when`.
    if (same != stored.end()) {
        *same = StoredSkill{.id = skill.id, .name = skill.name, .description = skill.description, .when = same->when,
                            .body = skill.body};
    } else {
        stored.push_back(StoredSkill{.id = skill.id, .name = skill.name, .description = skill.description,
                                     .when = {}, .body = skill.body});
    }
    board_api::saveSkills(door.store(), std::move(stored));
    door.changed("skills");
}

// Adds an "s" for any count but one: 1 gives "1 task", 0 gives "0 tasks".
std::string plural(std::size_t count, std::string_view one) {
    return std::to_string(count) + " " + std::string(one) + (count == 1 ? "" : "s");
}

}  // namespace

// Steps of a run that do the work and write it back; a failure throws.
asio::awaitable<void> TaskRuns::doTheWork(Task task, Bot bot, std::string machine, bool checking, bool noTester,
                                          std::vector<Column> columns) {
    // The brief comes from the copy of the task taken at the claim, so comments written after that
    // are not in it.
    const std::string brief = _briefFor(task, checking, noTester);
    TaskResult result;
    // A seam left empty is the engine's own runner: the bot's runner here, a work order there.
    if (machine == machineId()) {
        if (_host.seams().runHere) result = co_await _host.seams().runHere(task.id, brief, bot.id);
        else result = co_await bot_turns::runBotTask(_host.runnerParts(), task.id, brief, bot.id);
    } else {
        if (_host.seams().runElsewhere) result = co_await _host.seams().runElsewhere(machine, bot, task, brief);
        else result = co_await remote.elsewhere(machine, bot, task, brief);
    }
    // Two kinds of failure are told apart here. No outcome means the runner could not do the work;
    // an outcome marked `failed` means the work was tried and came back as failed. Both are
    // thrown, and `work` turns them into the report on the board.
    if (!result.outcome) throw RunFailure(result.error && !result.error->empty() ? *result.error : kNoWork);
    const TaskOutcome& outcome = *result.outcome;
    if (outcome.failed) {
        std::string words = trimJs(outcome.error);
        // Without an error text the first line of the summary serves: a blank error and the
        // summary "No access\nTried twice" give "No access". When both are blank the fixed
        // sentence is used.
        if (words.empty()) {
            const std::string summary = trimJs(outcome.summary);
            words = summary.substr(0, summary.find('\n'));
        }
        throw RunFailure(words.empty() ? kNoWork : words);
    }

    const RunVoice voice = voiceFor(_host.door(), task, bot);
    // The summary goes to the task, the board and the work history before the kind is looked at,
    // so it is kept even when a later step throws and the task is reported as failed.
    voice.say(outcome.summary);
    if (const std::string summary = trimJs(outcome.summary); !summary.empty())
        _host.door().postAs(bot, BoardDoor::boardOf(task), summary);
    work_history::recordWork(_host.door().store().dataRoot(), bot.id, work_history::WorkTask{.number = task.number, .title = task.title},
                             outcome.summary);

    const std::string landing = landingColumn(task, bot, columns);
    const std::string finished = "Finished " + task.number + ".";
    // Each case that completes returns by itself. A `break` means the outcome lacks the part its
    // kind needs, and leads to the failure at the end.
    switch (outcome.kind) {
    case Kind::plugin:
        if (!outcome.server) break;
        if (!_host.seams().applyPlugin) throw RunFailure("this engine cannot write a plug-in server yet");
        // The seam is given the voice and the landing column, so the comments, the move and the
        // closing message are left to it.
        co_await _host.seams().applyPlugin(task, bot, outcome, voice, checking, landing);
        co_return;
    case Kind::skill:
        if (!outcome.skill) break;
        saveSkill(_host.door(), *outcome.skill);
        voice.say("Added the \"" + outcome.skill->name + "\" skill.");
        co_await settle();
        // The move comes only after the skill is saved: if saving throws, the task does not land
        // as finished.
        voice.move(landing);
        voice.post(finished, outcome.skill->name + " — added to Skills");
        co_return;
    case Kind::bot: {
        if (!outcome.bot) break;
        if (!_host.seams().addTeammate) throw RunFailure("this engine cannot add a teammate yet");
        // The answer may carry no name. The task still lands, and the closing message then says
        // that nothing was added.
        const Added added = _host.seams().addTeammate(bot, *outcome.bot);
        voice.say(added.message);
        co_await settle();
        voice.move(landing);
        voice.post(finished, added.name ? *added.name + " joined the team" : std::string("nothing added"));
        co_return;
    }
    case Kind::tasks: {
        if (!outcome.tasks || outcome.tasks->empty()) break;
        if (!_host.seams().fileProposed) throw RunFailure("this engine cannot file proposed tasks yet");
        // The last column is passed beside the landing column because the two differ when this
        // task still has to be tested.
        const std::string last = columns.empty() ? std::string("done") : columns.back().id;
        const auto numbers = _host.seams().fileProposed(task, bot, *outcome.tasks, landing, last);
        // Filing nothing is not a failure: the task still moves on, and both messages say that
        // nothing was filed.
        voice.say(numbers.empty() ? std::string("Nothing was filed — the tasks came back without a title or a body.")
                                  : "Filed " + plural(numbers.size(), "task") +
                                        ", each waiting on the one before it: " + joinText(numbers, ", ") + ".");
        co_await settle();
        voice.move(landing);
        voice.post(finished, numbers.empty() ? std::string("nothing filed") : "Filed " + joinText(numbers, ", "));
        co_return;
    }
    case Kind::work: {
        // The conditional yields one temporary vector, a copy or an empty one, which the reference
        // keeps alive for the rest of this case.
        const auto& used = outcome.used ? *outcome.used : std::vector<ToolUse>{};
        std::vector<std::string> summaries;
        for (const auto& use : used) summaries.push_back(_toolSummary(use));
        // A run that used no tools still lands, but the comment says so plainly, so that nobody
        // takes its summary for something that was checked.
        voice.say(used.empty() ? std::string("No tools were used — nothing was actually checked or sent.")
                               : "Used: " + joinText(summaries, "; "));
        co_await settle();
        voice.move(landing);
        voice.post(finished, used.empty() ? std::string("no tools used") : plural(used.size(), "tool call"));
        co_return;
    }
    }
    // Reached through the breaks above, for instance by a `tasks` outcome with an empty list. It
    // is thrown like any other failure, so the task does not land.
    throw RunFailure("The bot returned no server and no skill.");
}

// Tells the board about a failed run, with the move last, so that the reason is already on the
// task when it changes column. It does not free the machine; the caller does that with `endRun`.
void TaskRuns::reportFailure(const Task& task, const Bot& bot, const std::string& words) {
    // `erase` tests the mark and clears it in one step, so it counts for one run only. A task
    // closed by hand gets just this comment: its column and error stay as the person left them.
    if (closedByHand.erase(task.id)) {
        _host.door().comment(task.id, "Run stopped: the task was closed by hand.", bot.name);
        return;
    }
    _host.door().comment(task.id, "Run failed: " + words, bot.name);
    _host.door().postAs(bot, BoardDoor::boardOf(task), task.number + " failed: " + words);
    work_history::recordWork(_host.door().store().dataRoot(), bot.id, work_history::WorkTask{.number = task.number, .title = task.title},
                             "Failed: " + words);
    const auto chief = _host.door().chief();
    Json fields = Json::object();
    fields["error"] = words;
    fields["columnId"] = chief && !chief->startColumnId.empty() ? chief->startColumnId : std::string("todo");
    _host.door().patch(task.id, fields);
}

// The end of every run: the machine is freed whatever happened before.
void TaskRuns::endRun(const std::string& machine, const std::string& botId) {
    // The claim is removed first because the later steps depend on it: the bot is idle only when
    // nothing of it runs, and both the record and the status are made from what is still running.
    // The next task is asked for last.
    std::erase_if(running, [&](const auto& entry) { return entry.first == machine; });
    _host.settleBot(botId);
    record();
    _host.announce();
    _host.nextAfter(kNextAfterRun);
}

// Carries a claimed run to its end. A failure of the work is kept and handled after its `try`
// block, and a failure of the report is kept as well, so that `endRun` is reached in each case.
// The parameters are copies, since the claim that started this has returned by the time most of it
// runs.
asio::awaitable<void> TaskRuns::work(Task task, Bot bot, std::string machine, bool checking, bool noTester,
                                     std::vector<Column> columns) {
    std::exception_ptr workFailure;
    try {
        co_await settle();
        co_await doTheWork(task, bot, machine, checking, noTester, std::move(columns));
    } catch (...) {
        workFailure = std::current_exception();
    }
    std::exception_ptr endFailure;
    if (workFailure) {
        try {
            std::string words = withoutKind(handlers::failureMessage(workFailure));
            // A failure without words still needs a reason on the task, so the fixed sentence is
            // used.
            reportFailure(task, bot, words.empty() ? kNoWork : words);
        } catch (...) {
            endFailure = std::current_exception();
        }
    }
    endRun(machine, bot.id);
    // Passed on only after the machine is free, so a board that cannot take the report does not
    // hold up the queue.
    if (endFailure) std::rethrow_exception(endFailure);
}

// ---- the machine a run goes to ----

std::string machineOn(const Task& task, const Bot& bot, const std::string& here) {
    // The task's own choice comes first, then the bot's, then this machine. An empty id counts as
    // no choice: with "" on the task, "m2" on the bot and "m1" here, the answer is "m2".
    if (task.machineId && !task.machineId->empty()) return *task.machineId;
    if (!bot.machineId.empty()) return bot.machineId;
    return here;
}

std::string machineFor(const Task& task, const Bot& bot) { return machineOn(task, bot, machineId()); }

// ---- the record of a run ----

Json Running::toJson() const {
    // The keys are those `fromJson` reads at the next start, so both must change together.
    Json out = Json::object();
    out["taskId"] = taskId;
    out["botId"] = botId;
    out["since"] = since;
    out["from"] = from;
    out["machineId"] = machineId;
    return out;
}

std::optional<Running> Running::fromJson(const Json& json, std::int64_t now) {
    if (!json.is_object()) return std::nullopt;
    const Json* taskId = field(json, "taskId");
    if (!taskId || !taskId->is_string()) return std::nullopt;
    Running run;
    run.taskId = taskId->get<std::string>();
    const Json* since = field(json, "since");
    // A `since` that is not a number, or does not fit the integer, also becomes `now`.
    run.since = since && since->is_number() ? jsonTruncated(*since).value_or(now) : now;
    run.botId = strictText(json, "botId", "");
    run.from = strictText(json, "from", "todo");
    run.machineId = strictText(json, "machineId", "");
    return run;
}

std::string _recordPath(const std::string& dataFolder) {
    return (std::filesystem::path(dataFolder) / ".run.json").string();
}

// Writes the full list of runs anew after each claim and each end. Trouble with the file is only
// logged, because a run must not fail for want of its record.
void TaskRuns::record() {
    try {
        const std::string path = _recordPath(_host.door().store().dataRoot());
        // With nothing running the file is removed, so a record found at the next start stands for
        // a run that did not reach its end.
        if (running.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            return;
        }
        Json list = Json::array();
        for (const auto& [machine, run] : running) list.push_back(run.toJson());
        // Whole through a temporary file: a crash mid-write must not leave a cut record that
        // the next start cannot read.
        writeFileAtomic(path, dumpCompact(list));
    } catch (const std::exception& e) {
        warn(std::string("[runner] ") + e.what());
    }
}

// ---- running a task ----

bool TaskRuns::busy(std::string_view machine) const {
    return std::any_of(running.begin(), running.end(), [&](const auto& entry) { return entry.first == machine; });
}

// The pointer leads into the vector, so it is good only until the next claim or end changes
// `running`.
const Running* TaskRuns::runOf(std::string_view taskId) const {
    for (const auto& [machine, run] : running)
        if (run.taskId == taskId) return &run;
    return nullptr;
}

// Takes the machine and starts the run without waiting for it. It does not test whether the
// machine is free, so the caller must have asked `busy` first. From here on exactly one `endRun`
// has to follow: from `work` when the run is spawned, or from the failure path below when it is
// not.
void TaskRuns::claim(const Task& task, const Bot& bot, const std::string& machine) {
    // The run is a check when the task has run before and now goes to a different bot: last run by
    // "b1" and taken by "b2" is a check, a second try by "b1" is not. It must be read from `task`,
    // since `taken` already carries the new bot.
    const bool checking =
        task.lastRunAt && !task.lastRunAt->empty() && task.botId && !task.botId->empty() && *task.botId != bot.id;
    Task taken = task.copyWith({.botId = bot.id});
    auto columns = _host.door().columns(taken.categoryId);
    const auto bots = _host.door().bots();
    // True when no other bot starts from the column this bot finishes in, which means that nobody
    // picks the work up afterwards. The brief then asks the bot to test its own work.
    const bool noTester = std::none_of(bots.begin(), bots.end(), [&](const Bot& other) {
        return other.id != bot.id && other.startColumnId == bot.doneColumnId;
    });

    // The claim comes before anything that waits, so no second run can take this machine.
    const std::int64_t now = toMillis(_host.door().clock().now());
    // `from` is the column before the move to "progress", so that a run cut short can go back to
    // where it was taken.
    running.emplace_back(machine, Running{.taskId = taken.id, .botId = bot.id, .since = now,
                                          .from = task.columnId, .machineId = machine});
    // The record is written before the board is touched: if the engine stops during the changes
    // below, the next start still knows about this run.
    record();
    _host.announce();

    try {
        Json fields = Json::object();
        // Clears what an earlier failed run left on the task.
        fields["error"] = "";
        // The same instant as `since` in the record, so the task and the record agree on the
        // start.
        fields["lastRunAt"] = toIso(fromMillis(now));
        fields["botId"] = bot.id;
        _host.door().patch(taken.id, fields);
        _host.door().setBotState(bot.id, BotState::working);
        _host.door().comment(taken.id, "Picked this up and started work.", bot.name);
        _host.door().postAs(bot, BoardDoor::boardOf(taken), "Picking up " + taken.number + ": " + taken.title);
        // A task being checked stays in the column it was taken from; only work being done moves
        // to "progress".
        if (!checking) {
            Json progress = Json::object();
            progress["columnId"] = "progress";
            _host.door().patch(taken.id, progress);
        }
    } catch (const std::exception& e) {
        // The board could not be told; the run still ends so the machine is not left claimed.
        warn(std::string("[runner] ") + e.what());
        // The board has just refused a change and may refuse the report too. That second failure
        // is caught so that `endRun` below is still reached.
        try {
            reportFailure(taken, bot, withoutKind(e.what()));
        } catch (const std::exception& again) {
            warn(std::string("[runner] ") + again.what());
        }
        endRun(machine, bot.id);
        return;
    }
    // The coroutine gets its own copies of the task and the bot, so the caller's may go as soon as
    // this returns.
    _timers.spawn("the run of " + taken.number, work(taken, bot, machine, checking, noTester, std::move(columns)));
}

// ---- recovery ----

void TaskRuns::recoverInterrupted() {
    // Puts back the tasks a stop left in the middle of a run, in two passes: first those in a
    // working column with no record, then those the record names. The file is dealt with before
    // either pass, so one stop is not reported again at the following start.
    const std::string path = _recordPath(_host.door().store().dataRoot());
    const std::int64_t now = toMillis(_host.door().clock().now());
    std::vector<Running> records;
    std::error_code missing;
    if (std::filesystem::exists(path, missing)) {
        bool damaged = false;
        std::string why;
        try {
            const Json read = readJson(path);
            std::vector<Json> elements;
            // Accepts a list of runs or one run standing alone; a null value gives none.
            if (read.is_array()) elements.assign(read.begin(), read.end());
            else if (!read.is_null()) elements.push_back(read);
            // An element without a task id is skipped and does not make the file count as damaged.
            for (const auto& element : elements)
                if (auto record = Running::fromJson(element, now)) records.push_back(std::move(*record));
        } catch (const std::exception& e) {
            damaged = true;
            why = e.what();
            // Nothing read from a damaged file is used. Its tasks are still found by the first
            // pass if they stand in a working column.
            records.clear();
        }
        // A record that cannot be read is kept beside the folder for a person to look at,
        // never a reason not to start.
        if (damaged) quarantine(path, why);
        else std::filesystem::remove(path, missing);
    }

    // Gives no start time, because without a record there is none to tell.
    const std::string interrupted =
        "Interrupted — the board stopped while this was running. Nothing is lost; run it again when ready.";
    const TaskList working =
        _host.door().taskListIn([](std::string_view columnId) { return stateForColumn(columnId) == TaskState::working; });
    for (const auto& task : working) {
        // A task with a watch is left where it is and not reported as interrupted.
        if (task.watch && !task.watch->empty()) continue;
        // Left to the second pass, which knows the start time and the old column; otherwise the
        // task would be reported twice.
        if (std::any_of(records.begin(), records.end(), [&](const Running& r) { return r.taskId == task.id; }))
            continue;
        const std::optional<Bot> bot = task.botId ? _host.door().bot(*task.botId) : std::nullopt;
        Json fields = Json::object();
        fields["columnId"] = bot && !bot->startColumnId.empty() ? bot->startColumnId : std::string("todo");
        fields["error"] = interrupted;
        _host.door().patch(task.id, fields);
        _host.door().comment(task.id, interrupted, bot ? bot->name : kVelkaName);
        // Only a bot marked as working is set to idle; another state is kept.
        if (bot && bot->state == BotState::working) _host.door().setBotState(bot->id, BotState::idle);
    }

    for (const auto& record : records) {
        auto task = _host.door().task(record.taskId);
        if (!task) continue;
        const auto bot = _host.door().bot(record.botId);
        const std::string words = "Interrupted — the board stopped while this was running (started " +
                                  _clock(record.since) + "). Nothing is lost; run it again when ready.";
        Json fields = Json::object();
        // The record knows where the task was taken from: a check taken from "testing" goes back
        // to "testing", not to the start.
        fields["columnId"] = record.from;
        fields["error"] = words;
        _host.door().patch(task->id, fields);
        const std::string author = bot ? bot->name : kVelkaName;
        _host.door().comment(task->id, words, author);
        if (bot) _host.door().setBotState(bot->id, BotState::idle);
        // When the bot no longer exists, the message goes out under the chief's name and id.
        _host.door().post(BoardDoor::boardOf(*task), author, MessageAuthorType::bot, bot ? bot->id : std::string(kChiefId),
                    task->number +
                        " was interrupted — the board went down while I was running it. Ask me to run it again, "
                        "or move it back to Start.");
    }
}

// ---- words ----

std::string _briefFor(const Task& task, bool checking, bool noTester) {
    // Builds the text the bot works from: the title and body, then what kind of run this is, then
    // the extras gathered here, and last the request to test its own work. The extras follow the
    // instructions so that the notes, which may override the requirements, are read after them.
    // Blank parts are left out along with their headings.
    std::vector<std::string> extras;
    if (const auto how = trimJs(task.implementation); !how.empty()) extras.push_back("How it was meant to be done:\n" + how);
    if (const auto done = trimJs(task.acceptance); !done.empty()) extras.push_back("Done when:\n" + done);
    std::vector<const Comment*> notes;
    for (const auto& comment : task.comments)
        if (!housekeepingComments().test(comment.text)) notes.push_back(&comment);
    // Keeps the last twelve: of 15 notes the first three go. This counts on the comments being in
    // order of time.
    if (notes.size() > kBriefNotes) notes.erase(notes.begin(), notes.end() - kBriefNotes);
    if (!notes.empty()) {
        std::vector<std::string> lines;
        for (const Comment* note : notes) {
            // Cuts the time to the minute and puts a space for the "T": "YYYY-MM-DDTHH:MM:SSZ"
            // becomes "YYYY-MM-DD HH:MM". A shorter text is used whole.
            std::string at = note->at.size() > 16 ? note->at.substr(0, 16) : note->at;
            if (auto t = at.find('T'); t != std::string::npos) at[t] = ' ';
            std::string text = trimJs(note->text);
            // Measured and cut in the same UTF-16 units, so a note of exactly 700 stays whole.
            if (utf16Length(text) > kNoteText) text = utf16Cut(text, kNoteText);
            lines.push_back("- " + note->author + ", " + at + ": " + text);
        }
        extras.push_back(
            "Notes on this task since it was written, oldest first. Where one changes what the task must do — "
            "something dropped, added or approved by the person — it overrides the requirements above, and the "
            "work is judged against the requirements as changed:\n" +
            joinText(lines, "\n"));
    }

    std::vector<std::string> pieces;
    pieces.push_back(task.title + "\n\n" + task.body);
    // A check comes before the question of a tester: `noTester` has no effect on its brief.
    if (checking) {
        pieces.push_back(
            "This work has already been done by another bot. You are checking it, not doing it again. Do not write "
            "or rewrite a server, a file or a skill: look at what is already there and exercise it with the tools "
            "you have.");
        pieces.push_back(
            "The requirements above are written in four sections. Do what \"What needs testing\" says, in that "
            "order, and then answer every line under \"Testing complete when\" with what you actually saw. Where a "
            "section is missing, check the requirements as written.");
        pieces.insert(pieces.end(), extras.begin(), extras.end());
    } else {
        // With a tester to follow, the bot is told to stop before the testing sections; without
        // one that sentence is left out, because the piece added after the extras asks for the
        // testing.
        pieces.push_back(
            noTester ? std::string("The requirements above are written in four sections. Do the work under \"What "
                                   "needs doing\" until every line under \"Dev complete when\" is true.")
                     : std::string("The requirements above are written in four sections. Do the work under \"What "
                                   "needs doing\" until every line under \"Dev complete when\" is true, and stop "
                                   "there — the two testing sections are another bot's job, and doing them yourself "
                                   "is how work gets reported as checked when it was only repeated."));
        pieces.insert(pieces.end(), extras.begin(), extras.end());
        if (noTester)
            pieces.push_back(
                "Nobody checks this after you: your finished tasks go straight to Done. So do the testing sections "
                "yourself as well, and do not report it done on the strength of having built it. Try it: run it, "
                "call it, read back what it wrote — whatever the tools you have allow — and say what you actually "
                "observed against each line of \"Testing complete when\". If you could not try something, say that "
                "plainly rather than assuming it works.");
    }
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return joinText(pieces, "\n\n");
}

// Names a tool call by its input when that is text, else by the tool's name. Only an output that
// is exactly false marks a failure: input "ls" with output false gives "ls (failed)", while an
// empty or null output gives "ls".
std::string _toolSummary(const ToolUse& use) {
    std::string words = use.input.is_string() && !use.input.get_ref<const std::string&>().empty()
                            ? use.input.get<std::string>()
                            : use.name;
    if (use.output.is_boolean() && !use.output.get<bool>()) words += " (failed)";
    return words;
}

std::string _clock(std::int64_t millis) {
    const LocalTime local = toLocal(fromMillis(millis));
    // Hours 0 and 12 are both written as 12: 00:05 is "12:05 AM", 12:05 is "12:05 PM" and 13:05 is
    // "1:05 PM", in local time.
    const int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
    return std::to_string(hour) + ":" + twoDigits(local.minute) + (local.hour < 12 ? " AM" : " PM");
}

std::string _minutesRunning(const Clock& clock, const Running* run) {
    if (!run) return "not running";
    const std::int64_t now = toMillis(clock.now());
    // Rounded to the nearest minute, halves upwards: 29 seconds give 0 and so "under a minute", 90
    // seconds give "2 minutes". A clock set back during the run would give a negative time, which
    // is raised to 0; that also keeps the cast to an unsigned count below sound.
    const std::int64_t minutes =
        std::max<std::int64_t>(0, roundHalfAway(static_cast<double>(now - run->since) / 60'000.0).value_or(0));
    if (minutes < 1) return "under a minute";
    return plural(static_cast<std::size_t>(minutes), "minute");
}

}  // namespace velka::run_loop
