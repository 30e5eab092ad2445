#pragma once
// The editor of when a task runs: once, again and again on time rules (a recurring task), or
// after another task reaches a column (a successor task). It keeps no copy of the task's
// Recurrence and Dependency: each change is reported at once as a whole new value, and the
// owner gives the editor its new inputs back (`setInputs`). With a page watcher the same modes
// read as switching the watcher on and off, and each day-based rule gets an Off time.
//
//     auto* editor = new ScheduleFields({.watching = false, .recurrence = r, .dependency = d,
//                                        .columns = columns, .tasks = others},
//                                       [this](Recurrence r) { ...; editor->setInputs(...); },
//                                       [this](Dependency d) { ...; editor->setInputs(...); });

#include "model/recurrence.hpp"
#include "model/types.hpp"
#include "theme/theme.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace velka::app {

class NumberField;
class NumberSentence;
class Pick;
class TimeField;

struct ScheduleInputs {
    // The task has a page watcher: the wording of switching on and off, and "Off at" fields.
    bool watching = false;
    Recurrence recurrence;
    Dependency dependency;
    // The columns a predecessor can be waited for in.
    std::vector<Column> columns;
    // The tasks this one can follow.
    std::vector<Task> tasks;
};

// One rule of a recurring task: its number, Every, Unit, At (or "On at"), "Off at" while
// watching, and a remove button.
class ScheduleRow final : public QWidget {
    Q_OBJECT

public:
    ScheduleRow(int index, const Schedule& schedule, bool watching, std::function<void(Schedule)> onChange,
                std::function<void()> onRemove, QWidget* parent = nullptr, const ThemeColors& colors = {});

    void setRule(int index, const Schedule& schedule, bool watching);

    NumberField* every() const { return _every; }
    Pick* unit() const { return _unit; }
    TimeField* at() const { return _at; }
    TimeField* until() const { return _until; }
    // Whether the At and Off at fields stand in the row.
    bool showsAt() const;
    bool showsUntil() const;
    QToolButton* removeButton() const { return _remove; }
    QLabel* atLabel() const { return _atLabel; }

    static constexpr int kEveryWidth = 80;
    static constexpr int kUnitWidth = 160;
    static constexpr int kTimeWidth = 110;

private:
    Schedule _schedule;
    std::function<void(Schedule)> _onChange;
    QLabel* _number = nullptr;
    NumberField* _every = nullptr;
    Pick* _unit = nullptr;
    QWidget* _atBlock = nullptr;
    QLabel* _atLabel = nullptr;
    TimeField* _at = nullptr;
    QWidget* _untilBlock = nullptr;
    TimeField* _until = nullptr;
    QToolButton* _remove = nullptr;
};

class ScheduleFields final : public QWidget {
    Q_OBJECT

public:
    enum class Mode { once, repeat, after };

    // The mode is taken from the inputs here, once: repeat when the recurrence is enabled, else
    // after when the dependency names a task, else once.
    ScheduleFields(ScheduleInputs inputs, std::function<void(Recurrence)> onRecurrence,
                   std::function<void(Dependency)> onDependency, QWidget* parent = nullptr,
                   const ThemeColors& colors = {});

    // The owner's inputs after a change; the mode stays as it is.
    void setInputs(ScheduleInputs inputs);
    const ScheduleInputs& inputs() const { return _inputs; }
    Mode mode() const { return _mode; }

    // The parts a person works, for the views and tests that drive the editor.
    QRadioButton* modeButton(Mode mode) const;
    QLabel* description() const { return _description; }
    std::vector<ScheduleRow*> rows() const;
    QPushButton* addButton() const { return _add; }
    NumberField* jitter() const;
    NumberField* grace() const;
    // The amber warning under the rules, the amber sentence with no task to follow, the
    // "After" and "reaches" drop-downs and the "Starts once" sentence; each none or hidden
    // while it is not shown.
    QLabel* intervalWarning() const { return _intervalWarning; }
    QLabel* noTasksWarning() const { return _noTasks; }
    Pick* afterPick() const { return _afterPick; }
    Pick* reachesPick() const { return _reachesPick; }
    QLabel* startsOnce() const { return _startsOnce; }

private:
    void choose(Mode mode);
    void addRow();
    void removeRow(const std::string& id);
    void setRow(const std::string& id, const std::function<Schedule(const Schedule&)>& change);
    void reportSchedules(std::vector<Schedule> schedules);

    void refresh();
    void refreshRows();
    void refreshAfter();
    void buildAfterPicks();

    ScheduleInputs _inputs;
    std::function<void(Recurrence)> _onRecurrence;
    std::function<void(Dependency)> _onDependency;
    ThemeColors _colors;
    Mode _mode = Mode::once;

    QButtonGroup* _modes = nullptr;
    QLabel* _description = nullptr;
    QWidget* _repeat = nullptr;
    QWidget* _rowsBox = nullptr;
    QVBoxLayout* _rowsColumn = nullptr;
    std::map<std::string, QPointer<ScheduleRow>> _rows;
    QPushButton* _add = nullptr;
    NumberSentence* _jitter = nullptr;
    NumberSentence* _grace = nullptr;
    QWidget* _warningBox = nullptr;
    QLabel* _intervalWarning = nullptr;
    QWidget* _after = nullptr;
    QWidget* _noTasksBox = nullptr;
    QLabel* _noTasks = nullptr;
    QWidget* _picksBox = nullptr;
    QPointer<QWidget> _picks;
    Pick* _afterPick = nullptr;
    QWidget* _reachesBlock = nullptr;
    Pick* _reachesPick = nullptr;
    QWidget* _startsBox = nullptr;
    QLabel* _startsOnce = nullptr;
};

}  // namespace velka::app
