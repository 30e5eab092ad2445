/*
 * Turns the board's bots and tasks into the flat, ready-to-paint rows of the sidebar. A width
 * becomes a layout, and that layout decides in `sidebarRows` whether tasks are listed at all and
 * whether they get their four cells. Those cells read from one `CellContext`, which must be built
 * by `CellContext::of` first because `cellsFor` relies on its sorted `running` list. Rows share
 * their bot and task records with the inputs but compare them by value, so a rebuilt list can be
 * matched against an old one. `SidebarRowModel` then gives the rows' texts to the view and to
 * screen readers.
 */
#include "components/sidebar_rows.hpp"

#include "model/recurrence.hpp"
#include "model/roles.hpp"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace velka::app {

namespace {

const QString kNone = QStringLiteral("\u2014");

// A value of the work log "as text": a text as it is, nothing as "", anything else as JSON.
std::string asText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    // The `replace` handler puts a substitute character for bytes that are not valid UTF-8, where
    // the default handler would throw.
    return found->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Instant> timeOf(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return parseIso(*text);
}

// "2024-03-05 08:04:00.000" in local time, with the microseconds when there are any.
QString stamp(Instant at) {
    auto text = QString::fromStdString(toLocalIso(at));
    return text.replace(QLatin1Char('T'), QLatin1Char(' '));
}

bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

SidebarLayout sidebarLayout(double width) {
    SidebarLayout layout;
    // Both ends belong to the middle band: 60 and 216 give 10, while 59 gives 0 and 217 gives 15.
    layout.side = width < 60 ? 0 : width > 216 ? 15 : 10;
    layout.compact = width < kCompactBelow;
    layout.grid = width >= kGridFrom;
    return layout;
}

QString _clock(Instant time) {
    const auto local = toLocal(time);
    // Hours 0 and 12 both leave 0 after `% 12` and are shown as 12, so 0:05 reads "12:05 AM" and
    // 13:30 reads "1:30 PM".
    const int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(local.minute, 2, 10, QLatin1Char('0'))
        .arg(local.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString when(std::optional<Instant> time, Instant now) {
    if (!time) return kNone;
    const auto apart = toMillis(localMidnight(*time)) - toMillis(localMidnight(now));
    // Rounding absorbs clock changes: midnights 23 hours apart give 82,800,000 / 86,400,000 =
    // 0.96, which becomes 1, where cutting off the fraction would give 0 and say "Today" for
    // tomorrow.
    const auto days = std::llround(double(apart) / 86'400'000.0);
    if (days == 0) return QStringLiteral("Today ") + _clock(*time);
    if (days == 1) return QStringLiteral("Tomorrow ") + _clock(*time);
    if (days == -1) return QStringLiteral("Yesterday ") + _clock(*time);
    // More than one day away, the date is written out without its year.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto local = toLocal(*time);
    return QStringLiteral("%1 %2 %3").arg(QLatin1String(months[local.month - 1])).arg(local.day).arg(_clock(*time));
}

std::optional<WorkLog> readWorkLog(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    WorkLog log;
    for (const auto& [number, entry] : answer.items()) {
        if (!entry.is_object()) continue;
        log[number] = WorkEntry{asText(entry, "at"), asText(entry, "line")};
    }
    // An empty object gives an empty log, which a caller can tell apart from the none of an answer
    // that is not an object.
    return log;
}

SidebarTask SidebarTask::of(const Task& task) {
    return SidebarTask{.id = task.id,
                       .number = task.number,
                       .title = task.title,
                       .botId = task.botId,
                       .columnId = task.columnId,
                       .machineId = task.machineId,
                       .watch = task.watch,
                       .lastRunAt = task.lastRunAt,
                       .afterTaskId = task.dependency.afterTaskId,
                       .recurrence = task.recurrence.enabled ? std::optional(task.recurrence) : std::nullopt};
}

// Has to compare the same fields that `of` copies: one added there but not here would let a
// changed task pass as unchanged. While the task's schedule is off, its other settings are
// ignored, since `of` keeps none of them.
bool SidebarTask::shows(const Task& task) const {
    const bool sameSchedule =
        task.recurrence.enabled ? recurrence && *recurrence == task.recurrence : !recurrence.has_value();
    return id == task.id && number == task.number && title == task.title && botId == task.botId &&
           columnId == task.columnId && machineId == task.machineId && watch == task.watch &&
           lastRunAt == task.lastRunAt && afterTaskId == task.dependency.afterTaskId && sameSchedule;
}

CellContext CellContext::of(const std::vector<std::shared_ptr<const SidebarTask>>& shownTasks,
                            std::vector<std::string> running, QString boardName, WorkLog workLog, Instant now) {
    CellContext context;
    // Only the numbers some task waits for are ever shown.
    std::unordered_set<std::string> awaited;
    // Two passes, because a task may wait for one that stands later in the list.
    for (const auto& task : shownTasks)
        if (hasText(task->afterTaskId)) awaited.insert(*task->afterTaskId);
    for (const auto& task : shownTasks)
        if (awaited.count(task->id)) context.numberOf.emplace(task->id, task->number);
    context.running = std::move(running);
    // `cellsFor` looks ids up with a binary search, which needs a sorted list to find them.
    std::sort(context.running.begin(), context.running.end());
    context.boardName = std::move(boardName);
    context.runsOnBoard = QStringLiteral("Runs on ") + context.boardName;
    context.workLog = std::move(workLog);
    context.now = now;
    return context;
}

std::vector<SidebarCell> cellsFor(const SidebarTask& task, const Bot& bot, const CellContext& context) {
    std::vector<SidebarCell> cells;
    // The task's own machine wins over its bot's, and the board's name stands in when neither has
    // one.
    const QString where = hasText(task.machineId) ? QString::fromStdString(*task.machineId)
                          : !bot.machineId.empty() ? QString::fromStdString(bot.machineId)
                                                   : context.boardName;
    cells.reserve(4);
    // The ready-made tooltip is reused so that rows share one string's data; a context that `of`
    // did not fill leaves it empty, and then the text is put together here.
    const bool onBoard = where == context.boardName && !context.runsOnBoard.isEmpty();
    cells.push_back({where, onBoard ? context.runsOnBoard : QStringLiteral("Runs on ") + where});

    const bool watches = hasText(task.watch);
    // A watching task counts as running while it stands in "progress", even when the run status
    // does not list it.
    const bool running = std::binary_search(context.running.begin(), context.running.end(), task.id) ||
                         (watches && task.columnId == "progress");
    QString next;
    // The first that applies wins: running, then a schedule, then waiting for another task. A task
    // with both a schedule and an `afterTaskId` thus shows only its next time.
    if (running) next = watches ? QStringLiteral("Watching now") : QStringLiteral("Running now");
    else if (task.recurrence) next = when(nextRunAt(*task.recurrence, task.lastRunAt, context.now), context.now);
    else if (!hasText(task.afterTaskId)) next = kNone;
    else {
        // `numberOf` covers shown tasks only, so a task waiting for one outside that list reads
        // "After another task".
        const auto found = context.numberOf.find(*task.afterTaskId);
        next = QStringLiteral("After ") + (found == context.numberOf.end() ? QStringLiteral("another task")
                                                                           : QString::fromStdString(found->second));
    }
    cells.push_back({next, QStringLiteral("Next run")});

    const auto entry = context.workLog.find(task.number);
    std::optional<Instant> last = timeOf(task.lastRunAt);
    // The later of the two times counts: with a `lastRunAt` of 9:00 and a log entry of 9:30, the
    // cell shows 9:30. An entry without a usable time leaves `lastRunAt` standing.
    if (entry != context.workLog.end())
        if (auto logged = timeOf(entry->second.at); logged && (!last || *logged > *last)) last = logged;
    cells.push_back({when(last, context.now),
                     last ? QStringLiteral("Last ran ") + stamp(*last) : QStringLiteral("Not run yet")});

    const QString line = entry == context.workLog.end() ? QString() : QString::fromStdString(entry->second.line);
    cells.push_back({line.isEmpty() ? kNone : line, line.isEmpty() ? QStringLiteral("Nothing recorded yet") : line});
    return cells;
}

namespace {

// Equal pointers settle it without reading the records, and two nulls are equal, while a null
// never equals a record. Different pointers still need the comparison by value, since `sharedAll`
// makes new copies at each call.
template <typename T>
bool sameRecord(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
    return a == b || (a && b && *a == *b);
}

}  // namespace

bool SidebarRow::operator==(const SidebarRow& other) const {
    return kind == other.kind && key == other.key && chief == other.chief && selected == other.selected &&
           compact == other.compact && branch == other.branch && lastBranch == other.lastBranch &&
           firstTask == other.firstTask && lineStops == other.lineStops && indent == other.indent &&
           cells == other.cells && sameRecord(bot, other.bot) && sameRecord(task, other.task);
}

double SidebarRow::height() const {
    switch (kind) {
    case SidebarRowKind::head: return kHeadHeight;
    case SidebarRowKind::bot: return kBotRowHeight;
    // The gap is part of the first task's own row, which makes it 26 + 2 = 28 high.
    case SidebarRowKind::task: return kTaskRowHeight + (firstTask ? kGapAboveTasks : 0);
    }
    return kTaskRowHeight;
}

std::vector<SidebarRow> sidebarRows(const SidebarInputs& inputs) {
    std::vector<SidebarRow> rows;
    const bool compact = inputs.layout.compact;
    // Each bot's tasks in the board's order; archived tasks are not listed.
    std::unordered_map<std::string, std::vector<const std::shared_ptr<const SidebarTask>*>> tasksOf;
    // A compact sidebar leaves `tasksOf` empty, which is what keeps task rows out further down.
    // The map holds pointers into `inputs.tasks`, so that list must stay unchanged until the rows
    // are made.
    if (!compact)
        for (const auto& task : inputs.tasks)
            if (task->botId && !isArchived(task->columnId)) tasksOf[*task->botId].push_back(&task);

    const std::shared_ptr<const Bot>* chief = nullptr;
    std::vector<const std::shared_ptr<const Bot>*> others;
    // The first reserved bot becomes the chief; a further reserved one goes in neither place, so
    // it and its tasks get no row.
    for (const auto& bot : inputs.bots) {
        if (!isReserved(bot->id)) others.push_back(&bot);
        else if (!chief) chief = &bot;
    }
    std::size_t taskRows = 0;
    // An upper bound: tasks whose bot is not in `inputs.bots` are counted here but get no row. The
    // extra one below is for the head.
    for (const auto& [bot, tasks] : tasksOf) taskRows += tasks.size();
    rows.reserve(inputs.bots.size() + taskRows + 1);
    if (inputs.layout.grid && !compact) rows.push_back(SidebarRow{.kind = SidebarRowKind::head, .key = "head"});

    auto addBot = [&](const std::shared_ptr<const Bot>& shared, bool isChief, bool branch, bool lastBranch) {
        const Bot& bot = *shared;
        SidebarRow row;
        row.kind = SidebarRowKind::bot;
        // The prefix keeps keys apart when a bot and a task have the same id.
        row.key = "bot:" + bot.id;
        row.bot = shared;
        row.chief = isChief;
        // The chief stands for the unfiltered board, so its row is selected by "all" and not by
        // its own id.
        row.selected = isChief ? inputs.botFilter == "all" : inputs.botFilter == bot.id;
        row.compact = compact;
        row.branch = branch && !compact;
        row.lastBranch = lastBranch;
        rows.push_back(std::move(row));
        const auto found = tasksOf.find(bot.id);
        if (found == tasksOf.end()) return;
        // The chief's trunk runs on to the branches; a branch's runs on unless it is the last.
        const bool trunkGoesOn = isChief ? !others.empty() : !lastBranch;
        const auto& tasks = found->second;
        for (std::size_t at = 0; at < tasks.size(); ++at) {
            SidebarRow taskRow;
            taskRow.kind = SidebarRowKind::task;
            taskRow.key = "task:" + (*tasks[at])->id;
            taskRow.bot = shared;
            taskRow.task = *tasks[at];
            taskRow.chief = isChief;
            taskRow.branch = branch;
            taskRow.lastBranch = lastBranch;
            taskRow.firstTask = at == 0;
            // With three tasks under the last branch, the one at index 2 stops the line (2 + 1 ==
            // 3); under the chief it does so only when no other bot follows.
            taskRow.lineStops = at + 1 == tasks.size() && !trunkGoesOn;
            taskRow.indent = isChief ? 38 : 31;
            if (inputs.layout.grid) taskRow.cells = cellsFor(**tasks[at], bot, inputs.cells);
            rows.push_back(std::move(taskRow));
        }
    };
    if (chief) addBot(*chief, true, false, false);
    // Without a chief no bot is a branch, but the final one still counts as the last, so the line
    // beside its tasks ends.
    for (std::size_t at = 0; at < others.size(); ++at) addBot(*others[at], false, chief != nullptr, at + 1 == others.size());
    return rows;
}

QVariant SidebarRowModel::dataOf(const SidebarRow& row, int role) const {
    // A screen reader hears a task by its number and title, and then what its cells show;
    // a bot by its name, and then its role.
    if (role == Qt::AccessibleTextRole && row.kind == SidebarRowKind::task) {
        const QString number = QString::fromStdString(row.task->number);
        const QString title = QString::fromStdString(row.task->title);
        if (title.isEmpty()) return number;
        return number.isEmpty() ? title : number + QLatin1Char(' ') + title;
    }
    // For a task, the cells' tooltips are told rather than their short texts, since "Runs on" and
    // a name says more than the name alone. Outside the grid a task has no cells, and its
    // description is empty.
    if (role == Qt::AccessibleDescriptionRole) {
        switch (row.kind) {
        case SidebarRowKind::head: return {};
        case SidebarRowKind::bot: return QString::fromStdString(row.bot->role);
        case SidebarRowKind::task: {
            QStringList told;
            for (const auto& cell : row.cells)
                if (!cell.title.isEmpty()) told << cell.title;
            return told.join(QStringLiteral(", "));
        }
        }
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (row.kind) {
    case SidebarRowKind::head: return QStringLiteral("Run details");
    case SidebarRowKind::bot: return QString::fromStdString(row.bot->name);
    case SidebarRowKind::task:
        return QString::fromStdString(row.task->title.empty() ? row.task->number : row.task->title);
    }
    return {};
}

}  // namespace velka::app
