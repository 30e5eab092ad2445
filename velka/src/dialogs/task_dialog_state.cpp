/*
 * Turns what a task form is given into an editable state, and that state into a new task, a saved
 * task or a refusal. The functions keep nothing between calls: a change comes back as a new state
 * value that the caller has to store. Lookups such as assignee and offeredModels feed the
 * functions that build drop-down entries. The same archivable test stands behind the status
 * entries and submitTask, so what is offered and what is accepted agree. Models, watchers and
 * machines start empty and arrive through withLists, so the entry builders also cope with chosen
 * ids that no list contains.
 */
#include "dialogs/task_dialog_state.hpp"

#include "base/text.hpp"
#include "model/categories.hpp"
#include "model/columns.hpp"

#include <algorithm>

namespace velka::app {

namespace {

QString choiceText(const std::string& text) { return QString::fromStdString(text); }

PickItem<std::string> pickChoice(std::string id, const std::string& name, bool enabled = true) {
    return PickItem<std::string>{std::move(id), choiceText(name), enabled};
}

// Returns the first match as a pointer into `list`, so the result holds only while that vector
// lives and is not changed.
const Json* listedWithId(const std::vector<Json>& list, const std::string& id) {
    for (const auto& entry : list)
        if (textOr(entry, "id") == id) return &entry;
    return nullptr;
}

// The state writes "nothing chosen" as an empty string while the task has optionals; this converts
// on the way out, the reverse of the value_or("") calls in start.
std::optional<std::string> noneIfBlank(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Credential rows as one value per trimmed name, in the order the names first appear; a later
// row of a name replaces the value of an earlier one.
SecretValues secretsOf(const std::vector<SecretRow>& rows, bool keepEmpty) {
    SecretValues out;
    for (const auto& row : rows) {
        const std::string name = trimJs(row.name);
        // Without a name there is nothing to store the value under, so the row is dropped even
        // when a value was typed.
        if (name.empty()) continue;
        std::optional<std::string> value = row.value;
        if (row.value.empty()) {
            // With keepEmpty off, an empty row is no credential at all. Skipping it here also
            // stops it from overwriting an earlier row: A=x followed by an empty A still gives
            // A=x.
            if (!keepEmpty) continue;
            // A stored row left empty keeps what the board holds; a new one is sent empty.
            value = row.stored ? std::nullopt : std::optional<std::string>(std::string());
        }
        // A linear search keeps the order of first appearance, which a sorted map would lose: rows
        // A=1, B=2, A=3 come out as A=3, B=2.
        auto same = std::find_if(out.begin(), out.end(), [&name](const auto& entry) { return entry.first == name; });
        if (same != out.end()) same->second = value;
        else out.emplace_back(name, value);
    }
    return out;
}

}  // namespace

QString tabLabel(TaskTab tab) {
    switch (tab) {
    case TaskTab::task: return QStringLiteral("Task");
    case TaskTab::work: return QStringLiteral("Requirements");
    case TaskTab::when: return QStringLiteral("Frequency");
    case TaskTab::keys: return QStringLiteral("Credentials");
    case TaskTab::talk: return QStringLiteral("Comments");
    }
    // Reached for a value outside the enumerators. Leaving out a default case lets compilers warn
    // when a tab is added without a label.
    return {};
}

// For a new task just the recurrence and the default category and column are set; the rest keeps
// the member defaults, testing required among them. For an edited task the optionals become empty
// strings, and its comments are not copied, since they are read from the task itself.
TaskDialogState TaskDialogState::start(const TaskDialogInputs& inputs) {
    TaskDialogState state;
    if (!inputs.editing) {
        state.recurrence = defaultRecurrence();
        state.categoryId = inputs.defaultCategory;
        state.columnId = inputs.defaultColumn;
        return state;
    }
    const Task& task = *inputs.editing;
    state.title = task.title;
    state.requirements = task.body;
    state.testingRequired = task.testingRequired;
    state.recurrence = task.recurrence;
    state.dependency = task.dependency;
    state.botId = task.botId.value_or("");
    state.model = task.model.value_or("");
    state.machineId = task.machineId.value_or("");
    state.watch = task.watch.value_or("");
    state.categoryId = task.categoryId;
    state.columnId = task.columnId;
    // Read from the stored error once. From then on the dialog's own choices clear the flag, and
    // submitTask uses it to decide whether the error survives the save.
    state.failed = !task.error.empty();
    // Just the names are at hand, so the values stay empty; the stored mark is what lets secretsOf
    // read such an empty value as "keep" instead of "set to empty".
    for (const auto& name : task.secretNames) state.secretRows.push_back(SecretRow{.name = name, .stored = true});
    return state;
}

std::vector<Column> boardColumns(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    if (state.categoryId.empty()) return allBoards(inputs.columns, inputs.categories);
    return columnsIn(inputs.columns, state.categoryId, inputs.categories);
}

TaskDialogState repairedColumn(TaskDialogState state, const std::vector<Column>& board) {
    // Both cases must leave before the fallback: Archive is offered apart from the board's
    // columns, so an archived task would look misplaced, and an empty board has no front() to move
    // to.
    if (isArchived(state.columnId) || board.empty()) return state;
    const bool onBoard =
        std::any_of(board.begin(), board.end(), [&state](const Column& column) { return column.id == state.columnId; });
    if (!onBoard) state.columnId = board.front().id;
    return state;
}

// The pointer leads into inputs.bots and must not outlive it. An id that no bot has gives the same
// null as no assignee, so callers need a single check.
const Bot* assignee(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    if (state.botId.empty()) return nullptr;
    for (const auto& bot : inputs.bots)
        if (bot.id == state.botId) return &bot;
    return nullptr;
}

// The first bot with the id decides, by its own category against the given one; an unknown bot
// cannot work anywhere.
bool canWork(const std::string& botId, const std::string& categoryId, const TaskDialogInputs& inputs) {
    for (const auto& bot : inputs.bots)
        if (bot.id == botId) return worksIn(bot.categoryId, categoryId);
    return false;
}

// Models come from the command-line tool the bot runs on, so a bot with another runner gets none.
// A bot that names no tool falls back to a fixed id, and a tool missing from modelsByCli, as
// before withLists has run, gives an empty list.
std::vector<Json> offeredModels(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    const Bot* bot = assignee(state, inputs);
    if (!bot || bot->runner != Runner::cli) return {};
    const std::string cli = bot->cli.empty() ? std::string("claude-code") : bot->cli;
    auto listed = state.modelsByCli.find(cli);
    return listed == state.modelsByCli.end() ? std::vector<Json>{} : listed->second;
}

std::string modelName(const std::string& id, const std::vector<Json>& offered) {
    const Json* model = listedWithId(offered, id);
    if (!model) return id;
    const std::string name = textOr(*model, "name");
    return name.empty() ? id : name;
}

// A bot without a machine, or no bot at all, is matched to the entry marked as the board's own. If
// nothing matches, the raw machine id comes back, which is empty in that same case; machineChoices
// then shows its label without a name.
std::string botsMachine(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    const Bot* bot = assignee(state, inputs);
    const std::string machine = bot ? bot->machineId : std::string();
    for (const auto& entry : state.machines) {
        const bool matches = machine.empty() ? isTrue(entry, "board") : textOr(entry, "id") == machine;
        if (!matches) continue;
        const std::string name = textOr(entry, "name");
        return name.empty() ? machine : name;
    }
    return machine;
}

// Offline ends the label early, so missing items show for online machines alone. A board machine
// "den" that is online and lacks "git" reads "den (server) · git"; offline it reads "den (server)
// · offline".
std::string machineLabel(const Json& machine) {
    std::string label = textOr(machine, "name", textOr(machine, "id"));
    if (isTrue(machine, "board")) label += " (server)";
    if (!isTrue(machine, "online")) return label + " · offline";
    const auto missing = textsOf(listOr(machine, "missing"));
    if (!missing.empty()) label += " · " + joinText(missing, ", ");
    return label;
}

// Checks the form as it stands now, not the stored task: a watcher or recurrence changed but not
// yet saved already counts. A new task has no id to pass.
bool archivable(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    ArchiveCheck self{.id = inputs.editing ? std::optional<std::string>(inputs.editing->id) : std::nullopt,
                      .watch = noneIfBlank(state.watch),
                      .recurring = state.recurrence.enabled,
                      .afterTaskId = state.dependency.afterTaskId};
    std::vector<ArchiveCheck> all;
    for (const auto& task : inputs.tasks) all.push_back(archiveCheckOf(task));
    return canArchive(self, all);
}

Choices categoryChoices(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    Choices items;
    // The blank entry exists just while no category is chosen, so a chosen one can be swapped but
    // not taken back.
    if (state.categoryId.empty()) items.push_back(pickChoice("", "Choose one"));
    for (const auto& category : inputs.categories) items.push_back(pickChoice(category.id, category.name));
    return items;
}

Choices assigneeChoices(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    // Which bots fit depends on the category, so until there is one the list is a single prompt
    // with an empty id.
    if (state.categoryId.empty()) return {pickChoice("", "Choose a category first")};
    Choices items{pickChoice("", "Unassigned")};
    for (const auto& bot : inputs.bots)
        if (worksIn(bot.categoryId, state.categoryId)) items.push_back(pickChoice(bot.id, bot.name));
    return items;
}

bool assigneeEnabled(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    return !inputs.bots.empty() && !state.categoryId.empty();
}

Choices modelChoices(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    const auto offered = offeredModels(state, inputs);
    const Bot* bot = assignee(state, inputs);
    Choices items;
    if (bot && !bot->model.empty()) items.push_back(pickChoice("", "Bot's model (" + modelName(bot->model, offered) + ")"));
    else items.push_back(pickChoice("", "Bot's model"));
    for (const auto& model : offered) items.push_back(pickChoice(textOr(model, "id"), textOr(model, "name")));
    // A chosen model that is not offered, for example because the lists have not arrived, is added
    // under its bare id so that the current value still has an entry.
    if (!state.model.empty() && !listedWithId(offered, state.model)) items.push_back(pickChoice(state.model, state.model));
    return items;
}

bool modelEnabled(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    const Bot* bot = assignee(state, inputs);
    return bot && bot->runner == Runner::cli;
}

Choices machineChoices(const TaskDialogState& state, const TaskDialogInputs& inputs) {
    const std::string own = botsMachine(state, inputs);
    Choices items{pickChoice("", own.empty() ? std::string("Bot's machine") : "Bot's machine (" + own + ")")};
    for (const auto& machine : state.machines) items.push_back(pickChoice(textOr(machine, "id"), machineLabel(machine)));
    // Same care as for models: an id absent from the list keeps an entry, marked as unknown,
    // instead of vanishing from the drop-down.
    if (!state.machineId.empty() && !listedWithId(state.machines, state.machineId))
        items.push_back(pickChoice(state.machineId, state.machineId + " · not known to this board"));
    return items;
}

Choices statusChoices(const TaskDialogState& state, const TaskDialogInputs& inputs, const std::vector<Column>& board) {
    Choices items;
    for (const auto& column : board) items.push_back(pickChoice(column.id, column.name));
    // Archive stays in the list when not allowed, but disabled and with the reason in its name. A
    // set watcher decides which reason is given, the same choice submitTask makes for its refusal.
    const bool may = archivable(state, inputs);
    std::string name = "Archive";
    if (!may)
        name = state.watch.empty() ? "Archive (not for a recurring task or its successor)" : "Archive (not for a watcher)";
    items.push_back(pickChoice("archive", name, may));
    return items;
}

Choices watcherChoices(const TaskDialogState& state) {
    Choices items{pickChoice("", "None (runs once)")};
    for (const auto& watcher : state.watchers) items.push_back(pickChoice(textOr(watcher, "id"), textOr(watcher, "name")));
    if (!state.watch.empty() && !listedWithId(state.watchers, state.watch))
        items.push_back(pickChoice(state.watch, state.watch + " · not on this board"));
    return items;
}

// Does not touch the column, which may belong to the former category's board; repairedColumn is
// the step that corrects it.
TaskDialogState chooseCategory(TaskDialogState state, const std::string& categoryId, const TaskDialogInputs& inputs) {
    state.categoryId = categoryId;
    state.error.clear();
    if (!state.botId.empty() && !canWork(state.botId, categoryId, inputs)) state.botId.clear();
    return state;
}

TaskDialogState chooseStatus(TaskDialogState state, const std::string& columnId) {
    state.columnId = columnId;
    state.failed = false;
    return state;
}

TaskDialogState withLists(TaskDialogState state, const std::vector<Json>& clis, std::vector<Json> watchers,
                          std::vector<Json> machines) {
    state.modelsByCli.clear();
    for (const auto& listing : clis) {
        std::vector<Json> models;
        // Entries that are not objects are dropped here, so the model list holds objects alone. If
        // two listings share an id, the later one replaces the earlier.
        for (const auto& model : listOr(listing, "models"))
            if (model.is_object()) models.push_back(model);
        state.modelsByCli[textOr(listing, "id")] = std::move(models);
    }
    state.watchers = std::move(watchers);
    state.machines = std::move(machines);
    return state;
}

// The order of the checks decides what is reported: with both title and category missing the
// result is BlankTitle. Nothing is stored here; the caller acts on the outcome.
SubmitOutcome submitTask(const TaskDialogState& state, const TaskDialogInputs& inputs, const std::optional<Task>& current) {
    const std::string title = trimJs(state.title);
    if (title.empty()) return BlankTitle{};
    if (state.categoryId.empty()) return Refused{std::string(kChooseCategory)};
    if (isArchived(state.columnId) && !archivable(state, inputs))
        return Refused{std::string(state.watch.empty() ? kRecurringNotArchived : kWatcherNotArchived)};

    const std::string body = trimJs(state.requirements);
    if (!inputs.editing) {
        TaskInput input{.title = title,
                        .botId = noneIfBlank(state.botId),
                        .columnId = state.columnId,
                        .categoryId = state.categoryId,
                        .body = body,
                        .testingRequired = state.testingRequired,
                        .secrets = secretsOf(state.secretRows, false),
                        .recurrence = state.recurrence,
                        .dependency = state.dependency,
                        .comments = state.pendingComments,
                        .model = state.model,
                        .machineId = state.machineId,
                        .watch = state.watch};
        // A comment typed but not added yet still goes with the task.
        const std::string typed = trimJs(state.newComment);
        if (!typed.empty()) input.comments.push_back(typed);
        return TaskDialogResult{TaskCreated{std::move(input)}};
    }

    // Everything the dialog does not edit (comments above all) is the board's current value.
    const Task base = current ? *current : *inputs.editing;
    const SecretValues secrets = secretsOf(state.secretRows, true);
    std::vector<std::string> names;
    // Names come from the same merged list as the values, so the two agree. A stored row left
    // empty still contributes its name, while a removed row is in neither.
    for (const auto& [name, value] : secrets) names.push_back(name);
    // Requirements left blank keep the base text rather than erasing it. While the failure flag
    // stands, the error is the one on the base copy, so a newer failure is not overwritten by the
    // older text.
    Task saved = base.copyWith({.title = title,
                                .categoryId = state.categoryId,
                                .body = body.empty() ? base.body : body,
                                .error = state.failed ? base.error : std::string(),
                                .botId = noneIfBlank(state.botId),
                                .columnId = state.columnId,
                                .secretNames = std::move(names),
                                .secrets = secrets,
                                .recurrence = state.recurrence,
                                .dependency = state.dependency,
                                .testingRequired = state.testingRequired,
                                .watch = noneIfBlank(state.watch),
                                .model = noneIfBlank(state.model),
                                .machineId = noneIfBlank(state.machineId)});
    return TaskDialogResult{TaskSaved{std::move(saved)}};
}

}  // namespace velka::app
