#pragma once
// What the team sidebar shows, worked out from the board's state: how it lays out at a width,
// the short texts of times, the four run cells of a task, the work log as the board answers
// it, and the flat list of rows (the grid's head, bots and their tasks) with the pieces of the
// tree each row draws. The list is a keyed model, so a change of one task repaints one row.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "model/types.hpp"
#include "models/keyed_list_model.hpp"

#include <QMargins>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::app {

// How the sidebar stands at the width it is given, in its own units.
struct SidebarLayout {
    // Left and right.
    double side = 0;
    double top = 31;
    double bottom = 12;
    // Avatars only: no names, tasks, options or zoom sliders.
    bool compact = false;
    // Task rows carry the four run cells under a row of titles.
    bool grid = false;
    bool operator==(const SidebarLayout&) const = default;
};

inline constexpr double kCompactBelow = 120;
inline constexpr double kGridFrom = 560;

SidebarLayout sidebarLayout(double width);

// "12:05 AM", "1:30 PM".
QString _clock(Instant time);
// "Today 9:00 AM", "Tomorrow 12:15 AM", "Yesterday 10:00 PM", "Mar 8 9:00 AM"; "—" for none.
// The day counts by the two local midnights, so a day of 23 or 25 hours is still one.
QString when(std::optional<Instant> time, Instant now);

// What the board's work log says of one task: its newest entry's time and first line.
struct WorkEntry {
    std::string at;
    std::string line;
    bool operator==(const WorkEntry&) const = default;
};
// By task number.
using WorkLog = std::map<std::string, WorkEntry>;

// The "work:latest" answer as a work log; none when it is not an object. Entries that are not
// objects are skipped; a missing "at" or "line" reads as "".
std::optional<WorkLog> readWorkLog(const Json& answer);

struct SidebarCell {
    QString text;
    // Its tooltip.
    QString title;
    bool operator==(const SidebarCell&) const = default;
};

// What a task's row shows of its task. The sidebar keeps this much of each shown task, not
// the whole record: a board of thousands of tasks holds their requirements, comments and
// secrets once, where the board's state keeps them.
struct SidebarTask {
    std::string id;
    std::string number;
    std::string title;
    std::optional<std::string> botId;
    std::string columnId;
    std::optional<std::string> machineId;
    std::optional<std::string> watch;
    std::optional<std::string> lastRunAt;
    std::optional<std::string> afterTaskId;
    // Its schedule, when it has one that is on.
    std::optional<Recurrence> recurrence;

    static SidebarTask of(const Task& task);
    // Whether `of(task)` would be this, without making it.
    bool shows(const Task& task) const;
    bool operator==(const SidebarTask&) const = default;
};

// What the cells of every task read from, gathered once for all of them.
struct CellContext {
    // Number of each shown task, by id.
    std::map<std::string, std::string> numberOf;
    // The tasks the run status lists as running.
    std::vector<std::string> running;
    QString boardName;
    // "Runs on " and the board's name: the tooltip most rows share.
    QString runsOnBoard;
    WorkLog workLog;
    Instant now{};

    // `running`: the ids of the tasks the run status lists as running, in any order.
    static CellContext of(const std::vector<std::shared_ptr<const SidebarTask>>& shownTasks,
                          std::vector<std::string> running, QString boardName, WorkLog workLog, Instant now);
};

// Where it runs, its next run, its last run and its last result.
std::vector<SidebarCell> cellsFor(const SidebarTask& task, const Bot& bot, const CellContext& context);

enum class SidebarRowKind { head, bot, task };

// One line of the sidebar's list, with the pieces of the tree it draws.
struct SidebarRow {
    SidebarRowKind kind = SidebarRowKind::bot;
    // "head", "bot:<id>" or "task:<id>".
    std::string key;
    // The bot of a bot row, and the bot whose list holds a task row; shared with the list the
    // rows were made from, so a row is cheap to copy. Compared by value.
    std::shared_ptr<const Bot> bot;
    // The task of a task row, none for the others.
    std::shared_ptr<const SidebarTask> task;
    bool chief = false;
    bool selected = false;
    bool compact = false;
    // Stands right of the chief's lane, as a branch of the tree.
    bool branch = false;
    // The branch is the tree's last: its line stops at its elbow.
    bool lastBranch = false;
    // A task row: the first of its list (2 below the bot's row), and whether its line stops at
    // its elbow.
    bool firstTask = false;
    bool lineStops = false;
    // The bot's task list's indent: 38 under the chief, 31 under the others.
    double indent = 31;
    // None, or four.
    std::vector<SidebarCell> cells;

    // Its height in the sidebar's units.
    double height() const;
    bool operator==(const SidebarRow& other) const;
};

inline constexpr double kBotRowHeight = 56;
inline constexpr double kTaskRowHeight = 26;
inline constexpr double kGapAboveTasks = 2;
inline constexpr double kHeadHeight = 22;
// The chief's lane beside the branches, and where its line runs in it.
inline constexpr double kBranchLane = 44;
inline constexpr double kBranchLineX = 29;

// Each record of the list held once, for rows that share it.
template <typename T>
std::vector<std::shared_ptr<const T>> sharedAll(const std::vector<T>& records) {
    std::vector<std::shared_ptr<const T>> shared;
    shared.reserve(records.size());
    for (const auto& record : records) shared.push_back(std::make_shared<const T>(record));
    return shared;
}

struct SidebarInputs {
    std::vector<std::shared_ptr<const Bot>> bots;
    std::vector<std::shared_ptr<const SidebarTask>> tasks;
    std::string botFilter = "all";
    SidebarLayout layout;
    CellContext cells;
};

std::vector<SidebarRow> sidebarRows(const SidebarInputs& inputs);

class SidebarRowModel final : public KeyedListModel<SidebarRow> {
public:
    using KeyedListModel<SidebarRow>::KeyedListModel;

protected:
    const std::string& keyOf(const SidebarRow& row) const override { return row.key; }
    QVariant dataOf(const SidebarRow& row, int role) const override;
};

}  // namespace velka::app
