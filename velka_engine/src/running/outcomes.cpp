/*
 * Turns what a bot's run produced into changes on the board: a plug-in server written, registered
 * and tested, a new teammate, or a chain of follow-up tasks. fillOutcomeSeams hangs these three
 * actions on the run loop, which reaches them through its seams. New tasks, whether proposed or
 * the other half of a git pair, go through createTask, which also asks a living loop for a sweep.
 * The board door is shared by all of them and must outlive the loop, while the loop itself is held
 * through a reference that may find it gone.
 */
#include "running/outcomes.hpp"

#include "base/text.hpp"
#include "model/bot_ids.hpp"
#include "model/bots.hpp"
#include "model/gitpair.hpp"
#include "model/proposed.hpp"
#include "model/roles.hpp"
#include "runners/ai.hpp"
#include "runners/plugin_tests.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "running/run_timers.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/layout.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

namespace velka::run_loop {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kSweepAfterCreate = 400;
constexpr int kMostProposed = 15;


std::string startColumnOf(const Bot& bot) { return bot.startColumnId.empty() ? std::string("todo") : bot.startColumnId; }

// The plug-in list with the draft in it: an entry with the draft's id takes its name, command
// and variable and keeps its transport, address and label; otherwise the draft is appended.
std::vector<SentPlugin> withDraft(const std::vector<PluginRecord>& stored, const PluginDraft& draft) {
    // Works on copies, so the caller's stored list still shows the state before the draft;
    // _applyPlugin relies on that list again later.
    std::vector<SentPlugin> out;
    bool replaced = false;
    for (const auto& plugin : stored) {
        SentPlugin keep{.plugin = plugin};
        if (plugin.id == draft.id) {
            keep.plugin.name = draft.name;
            keep.plugin.command = draft.command;
            keep.plugin.envName = draft.envName;
            replaced = true;
        }
        out.push_back(std::move(keep));
    }
    if (!replaced)
        out.push_back(SentPlugin{.plugin = {.id = draft.id, .name = draft.name, .transport = "stdio",
                                            .command = draft.command, .envName = draft.envName}});
    return out;
}

// Whether the board lacks the other half of this git half: no plug-in and no plug-in server
// task of the other kind.
bool otherHalfMissing(BoardDoor& door, GitHalf half, const std::vector<PluginRecord>& plugins) {
    for (const auto& plugin : plugins) {
        // A plug-in that is no git half gives no value here and is passed over.
        const auto its = gitHalf(plugin.id, plugin.name);
        if (its && *its != half) return false;
    }
    for (const auto& task : door.taskList()) {
        // Tasks count as well as plug-ins, so a counterpart already filed but not yet built is not
        // filed twice. The title is compared in any case.
        if (lowerUnicode(task.title).find("plugin server") == std::string::npos) continue;
        const auto its = gitHalf("", task.title);
        if (its && *its != half) return false;
    }
    return true;
}

}  // namespace

// Number 7 gives the id "t7" and the label "TASK-7". The bot is looked up just to word a default
// body: an id that matches no bot is still stored on the task, with the body for an unassigned
// one.
Task createTask(BoardDoor& door, const LoopRef& loop, std::optional<std::string> botId, std::string categoryId, std::string columnId, std::string body,
                std::optional<bool> testingRequired, std::string title, NewTaskExtras extras) {
    const std::int64_t number = door.nextNumber();
    std::optional<Bot> bot;
    if (botId)
        for (auto& each : door.bots())
            if (each.id == *botId) {
                bot = std::move(each);
                break;
            }
    if (body.empty())
        body = bot ? "New task assigned to " + bot->name + " and ready to be worked on."
                   : std::string("New task, not yet assigned to a bot.");
    Task task;
    task.id = "t" + std::to_string(number);
    task.number = "TASK-" + std::to_string(number);
    task.title = std::move(title);
    task.categoryId = std::move(categoryId);
    task.body = std::move(body);
    task.botId = std::move(botId);
    task.columnId = std::move(columnId);
    task.recurrence = extras.recurrence ? *extras.recurrence : defaultRecurrence();
    task.dependency = extras.dependency ? *extras.dependency : Dependency{};
    // Testing is required unless the caller says otherwise.
    task.testingRequired = testingRequired.value_or(true);
    // An empty machine id is treated as none and leaves the field unset.
    if (extras.machineId && !extras.machineId->empty()) task.machineId = extras.machineId;
    door.create(task);
    // The task is already on the board by now; if the loop has ended, just the sweep is left out.
    if (RunLoop* alive = loop.get()) alive->sweepAfter(kSweepAfterCreate);
    return task;
}

// Requires an outcome that carries a server, which is dereferenced unchecked. The file is written
// first, then the plug-in is registered, its secrets are wired, a missing half of git is filed,
// and the tests run last.
asio::awaitable<void> _applyPlugin(LoopRef loop, Task task, Bot bot, TaskOutcome outcome, RunVoice voice, bool checking,
                                   std::string landing) {
    // The door and the runners outlive the loop: the start made them before it.
    BoardDoor& door = loop.required().door();
    const runners::RunnerParts parts = loop.required().runnerParts();
    // The file, the id and the command come from the board's own rule, never from the
    // model's words: the server lives in the plug-ins folder and starts as the board's Python
    // with that one file, an argument list no shell reads.
    const PluginDraft draft = ai::resolveDraft(parts, *outcome.server);
    // Copies are handed over because the draft is still read after the call, and they are named
    // for the same compiler reason as in the chat turn's awaited calls.
    std::string filePath = draft.filePath;
    std::string code = draft.code;
    // Comes before the store is touched: if writing throws, no plug-in entry is left pointing at a
    // file that was not written.
    const std::string path = co_await ai::writePlugin(parts, std::move(filePath), std::move(code));

    // Read after the await, so plug-ins changed while the file was being written are seen.
    const auto stored = board_api::loadPlugins(door.store());
    board_api::savePlugins(door.store(), withDraft(stored, draft));
    // The draft's entry is stored by this point, so the secrets are adopted for an id the board
    // already has.
    const auto wired = board_api::adoptTaskSecrets(door.store(), task.id, draft.id);
    door.changed("plugins");

    // With variables A and B and just A wired, the post asks for B, by its label or, when that is
    // empty, by its name.
    std::vector<std::string> missing;
    for (const auto& variable : draft.envNames)
        if (std::find(wired.begin(), wired.end(), variable.name) == wired.end())
            missing.push_back(variable.label.empty() ? variable.name : variable.label);
    if (!missing.empty())
        door.postAs(bot, BoardDoor::boardOf(task),
                      draft.name + " needs " + joinText(missing, ", ") +
                          " before it can connect — open it to add them.",
                      std::nullopt, Opens{.kind = "plugin", .id = draft.id});

    // When the counterpart is built later, it finds this plug-in stored and files nothing, so the
    // two halves do not keep filing each other.
    if (const auto half = gitHalf(draft.id, draft.name); half && otherHalfMissing(door, *half, stored)) {
        const Card card = counterpartCard(*half, layout::reposRoot(door.store().dataRoot()));
        NewTaskExtras waiting;
        // The counterpart waits until this task reaches "done". It is filed without a bot, in the
        // start column of the bot that ran this one.
        waiting.dependency = Dependency{.afterTaskId = task.id, .requiresColumnId = "done"};
        const Task filed = createTask(door, loop, std::nullopt, task.categoryId, startColumnOf(bot), card.body, true, card.title,
                                      std::move(waiting));
        voice.say(draft.name + " is one half of git. Filed " + filed.number +
                  " for the other, so the team can both see and change code.");
    }

    voice.say("Wrote " + path + "." + (wired.empty() ? std::string() : " Wired " + joinText(wired, ", ") + " into the server."));
    // A run that is checking leaves the task in its column at this point.
    if (!checking) voice.move("progress");

    std::string testPath = path;
    std::string tests = draft.tests;
    std::vector<std::string> dependencies = draft.dependencies;
    // The result is reported in words and does not choose the column: the task moves to `landing`
    // whatever the summary says.
    const ai::TestRun run = co_await ai::runTests(parts, std::move(testPath), std::move(tests), std::move(dependencies));
    for (const auto& step : run.steps) voice.say(step);
    const std::string testSummary = run.summary.empty() ? std::string("Tests were not run.") : "Unit tests: " + run.summary;
    voice.say(testSummary);
    if (!draft.notes.empty()) voice.say("Notes:\n- " + joinText(draft.notes, "\n- "));

    co_await settle();
    voice.move(landing);
    voice.post("Finished " + task.number + ".", draft.name + " — " + testSummary);
}

// Takes the asked role if it fits the adding bot's category, else the default role. Nothing is
// stored until the name has passed the duplicate test.
Added _addTeammate(BoardDoor& door, const Bot& bot, const BotOutcome& outcome) {
    const std::vector<Role> roles = door.lists().roles;
    const Role role = roleFor(roles, outcome.role, bot.categoryId).value_or(defaultRole(roles));
    const auto bots = door.bots();
    std::vector<std::string> names;
    std::set<std::string> ids;
    std::set<std::string> avatars;
    for (const auto& each : bots) {
        names.push_back(each.name);
        ids.insert(each.id);
        avatars.insert(each.avatar);
    }
    const std::string trimmed = trimJs(outcome.name);
    const std::string name = trimmed.empty() ? defaultBotName(roles, role.id, names) : trimmed;
    // Names are compared in any case, so "ada" is refused beside "Ada". The result then has no
    // name, which tells the caller that nobody was added.
    for (const auto& each : names)
        if (lowerUnicode(each) == lowerUnicode(name))
            return Added{.message = "There is already a bot called " + name + "; nothing was added.", .name = std::nullopt};

    // The role's own robot is used when free, else the first image no bot has. When all are taken,
    // "cyan" stays, even though another bot may show it.
    std::string avatar = defaultRobotFor(role.id);
    if (avatars.count(avatar)) {
        avatar = "cyan";
        for (const auto& image : botImages())
            if (!avatars.count(image.id)) {
                avatar = image.id;
                break;
            }
    }
    StoredBot added;
    added.id = botIdFor(name, ids);
    added.name = name;
    added.role = role.name;
    added.categoryId = role.categoryId;
    added.brief = "";
    added.avatar = avatar;
    added.state = "idle";
    // Provider, model, runner and command line are inherited from the bot that adds the teammate,
    // so it works the same way. The machine is not: an empty id counts as unpinned in a chat turn.
    added.provider = bot.provider;
    added.model = bot.model;
    added.runner = std::string(nameOf(bot.runner));
    added.cli = bot.cli;
    added.machineId = "";
    added.startColumnId = role.start;
    added.doneColumnId = role.done;
    board_api::createBot(door.store(), std::move(added));
    door.changed("bots");
    return Added{.message = "Added " + name + ", " + role.name + ".", .name = name};
}

// Files the proposals as a chain behind the given task. If the task is t4 and the next numbers are
// 5, 6 and 7, then t5 waits for t4 to reach firstColumn, t6 waits for t5 to reach laterColumn, and
// t7 for t6. Returns labels such as "TASK-5" in filing order, or an empty list when nothing was
// planned.
std::vector<std::string> _fileProposed(BoardDoor& door, const LoopRef& loop, const Task& task, const Bot& bot,
                                       const std::vector<ProposedTask>& tasks, const std::string& firstColumn,
                                       const std::string& laterColumn) {
    std::vector<Proposed> proposals;
    proposals.reserve(tasks.size());
    for (const auto& each : tasks)
        proposals.push_back(Proposed{.title = each.title, .body = each.body, .assignTo = each.assignTo,
                                     .testingRequired = each.testingRequired});
    PlanOptions options;
    options.bots = door.bots();
    // The bot that proposed the tasks is the planner's fallback, and its start column the
    // planner's column.
    options.fallback = bot;
    options.column = startColumnOf(bot);
    options.limit = kMostProposed;
    std::vector<std::string> numbers;
    std::string before = task.id;
    for (const auto& planned : planProposed(proposals, options)) {
        NewTaskExtras chained;
        // An empty `numbers` marks the first task filed, the one that hangs on the original task.
        chained.dependency = Dependency{.afterTaskId = before, .requiresColumnId = numbers.empty() ? firstColumn : laterColumn};
        const Task filed = createTask(door, loop, planned.botId, task.categoryId, planned.columnId, planned.body,
                                      planned.testingRequired, planned.title, std::move(chained));
        numbers.push_back(filed.number);
        // Moves the link on; without it the tasks would all wait for the original one instead of
        // for each other.
        before = filed.id;
    }
    return numbers;
}

// Fills just the seams that are still empty, so one set beforehand is kept. The closures capture
// the loop's reference object, not the loop, and can therefore outlast it; the door is captured by
// reference and has to outlive them.
void fillOutcomeSeams(RunLoop& loop) {
    auto& seams = loop.seams();
    if (!seams.applyPlugin)
        seams.applyPlugin = [ref = loop.ref()](Task task, Bot bot, TaskOutcome outcome, RunVoice voice, bool checking,
                                               std::string landing) {
            return _applyPlugin(ref, std::move(task), std::move(bot), std::move(outcome), std::move(voice), checking,
                                std::move(landing));
        };
    BoardDoor& door = loop.door();
    if (!seams.addTeammate)
        seams.addTeammate = [&door](const Bot& bot, const BotOutcome& outcome) { return _addTeammate(door, bot, outcome); };
    if (!seams.fileProposed)
        seams.fileProposed = [&door, ref = loop.ref()](const Task& task, const Bot& bot,
                                                       const std::vector<ProposedTask>& tasks,
                                                       const std::string& firstColumn, const std::string& laterColumn) {
            return _fileProposed(door, ref, task, bot, tasks, firstColumn, laterColumn);
        };
}

}  // namespace velka::run_loop
