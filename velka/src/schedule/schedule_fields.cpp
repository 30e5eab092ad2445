/*
 * Builds the fields that say when a task starts: once, on recurring rules, or after another task.
 * The latest inputs sit in `_inputs`, and edits never write to them. An edit makes a changed copy
 * and reports it through `_onRecurrence` or `_onDependency`; the owner hands the result back
 * through `setInputs`, which refreshes the widgets. A `ScheduleRow` follows the same round trip
 * for one rule, with `setRow` putting the changed rule into the list by id. Only the chosen mode
 * is kept here apart from the inputs, so it stands even when they don't yet reflect it.
 */
#include "schedule/schedule_fields.hpp"

#include "components/flow_layout.hpp"
#include "components/heard_buttons.hpp"
#include "components/layouts.hpp"
#include "components/number_field.hpp"
#include "components/time_field.hpp"
#include "fields/fields.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velka::app {

namespace {

using Mode = ScheduleFields::Mode;

// The texts stay untranslated in the table, since it is constexpr, and go through `tr` where they
// are shown.
struct ModeInfo {
    Mode mode;
    const char* label;
    const char* description;
    // Takes the place of `description` under the buttons while `_inputs.watching` is set; the
    // tooltips don't use it.
    const char* watchingDescription;
};

// The modes in the order they stand.
constexpr ModeInfo kModes[] = {
    {Mode::once, "One time task", "Runs when it is picked up, and that is that.",
     "Watches from when it is put in In progress until it is stopped."},
    {Mode::repeat, "Recurring task", "The same task runs again on a schedule.",
     "Switches on at each time and off at its Off time; with no Off time it keeps going."},
    {Mode::after, "Successor task", "Waits for another task to get somewhere.",
     "Switches on once another task gets somewhere, and watches until stopped."},
};

// Each mode needs its entry in `kModes`, because the search result is dereferenced as found. The
// reference points into that static table, so it stays valid.
const ModeInfo& infoOf(Mode mode) {
    return *std::find_if(std::begin(kModes), std::end(kModes), [mode](const ModeInfo& info) { return info.mode == mode; });
}

// Runs are never closer than this, whatever a rule says.
constexpr std::int64_t kShortestSeconds = 5;

// The longest jitter and grace, in minutes.
constexpr std::int64_t kLongestMinutes = 30;

// The jitter is the size of the number typed, at most the longest. The most negative number
// has no positive counterpart: its size is taken only after the limit.
std::int64_t jitterOf(std::int64_t typed) {
    // The limit is tested before the sign is turned: -45 gives 30 and -10 gives 10. On the other
    // branch 45 gives 30 and 0 stays 0.
    if (typed < 0) return typed < -kLongestMinutes ? kLongestMinutes : -typed;
    return std::min(typed, kLongestMinutes);
}

// Decides whether a rule can carry clock times. The switch has no default, so a compiler can warn
// when a unit is added to the enum but not here.
bool dayBased(RecurrenceUnit unit) {
    switch (unit) {
        case RecurrenceUnit::seconds:
        case RecurrenceUnit::minutes:
        case RecurrenceUnit::hours: return false;
        case RecurrenceUnit::days:
        case RecurrenceUnit::weeks:
        case RecurrenceUnit::months: return true;
    }
    // Reached only by a value that none of the cases name; it is treated as having no time of day.
    return false;
}

// An absent id and an empty one both mean that no task is named. Code that dereferences
// `afterTaskId` relies on this check first.
bool namesTask(const Dependency& dependency) {
    return dependency.afterTaskId && !dependency.afterTaskId->empty();
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// `child` with `gap` of space above it.
QWidget* gapped(QWidget* child, int gap, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    // The gap is the wrapper's own margin, so hiding the wrapper takes the gap away too. Hiding
    // just the child would leave the space behind.
    column->setContentsMargins(0, gap, 0, 0);
    column->setSpacing(0);
    column->addWidget(child);
    return box;
}

// Hands the block back so that it can be sized and placed in one expression.
QWidget* fixedWidth(QWidget* block, int width) {
    block->setFixedWidth(width);
    return block;
}

}  // namespace

// Makes every widget once and leaves the state that depends on the rule to `setRule`, which also
// serves later updates.
ScheduleRow::ScheduleRow(int index, const Schedule& schedule, bool watching, std::function<void(Schedule)> onChange,
                         std::function<void()> onRemove, QWidget* parent, const ThemeColors& colors)
    : QWidget(parent), _schedule(schedule), _onChange(std::move(onChange)) {
    auto* row = rowIn(this);

    _number = new QLabel(this);
    QFont font = _number->font();
    font.setPixelSize(12);
    _number->setFont(font);
    _number->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColor(colors.schedule.ruleNumber)));
    // The row aligns the number to its bottom edge; the lower margin of 11 lifts it from there,
    // towards the text in the fields.
    _number->setContentsMargins(0, 0, 6, 11);
    row->addWidget(_number, 0, Qt::AlignBottom);

    auto* fields = new QWidget(this);
    auto* flow = new FlowLayout(fields, 9, 8, Qt::AlignBottom);

    _every = new NumberField(
        schedule.every,
        [this](std::int64_t n) {
            // A rule repeats every 1 unit at the least: typing 0 or -3 reports 1, and the same
            // corrected number is returned to the field.
            const std::int64_t every = std::max<std::int64_t>(n, 1);
            // `_schedule` is not touched here. It changes when the owner's answer arrives through
            // `setRule`, so each edit starts from the last rule handed in.
            _onChange(_schedule.copyWith({.every = every}));
            return every;
        },
        0, fields);
    _every->setAccessibleName(tr("Every"));
    flow->addWidget(fixedWidth(labelled({.label = tr("Every"), .child = _every}, fields, colors), kEveryWidth));

    std::vector<PickItem<RecurrenceUnit>> units;
    // The items follow the order of `unitInfos()`, and `setRule` selects by position in that same
    // list. Sorting or filtering one without the other would select the wrong unit.
    for (const UnitInfo& info : unitInfos()) units.push_back({info.unit, qs(info.label)});
    _unit = Pick::make<RecurrenceUnit>(
        schedule.unit, units,
        [this](RecurrenceUnit unit) {
            // A time of day and an Off time belong only to day-based units.
            const bool keep = dayBased(unit);
            // Switching a rule from days at 09:00, off at 17:00, to hours sends an empty `at` and
            // no `until`. Once that rule is handed back, returning to days does not restore the
            // times.
            _onChange(_schedule.copyWith({.at = keep ? _schedule.at : std::string(),
                                          .unit = unit,
                                          .until = keep ? Patch<std::string>(_schedule.until) : Patch<std::string>(none)}));
        },
        true, fields, colors);
    _unit->setAccessibleName(tr("Unit"));
    flow->addWidget(fixedWidth(labelled({.label = tr("Unit"), .child = _unit}, fields, colors), kUnitWidth));

    _at = new TimeField(
        qs(schedule.at), [this](const QString& time) { _onChange(_schedule.copyWith({.at = time.toStdString()})); },
        fields, colors);
    _atBlock = fixedWidth(labelled({.label = tr("At"), .child = _at}, fields, colors), kTimeWidth);
    // The caption is looked up as a QLabel inside the block so that `setRule` can rename it.
    // Another QLabel in the block could be found in its place.
    _atLabel = _atBlock->findChild<QLabel*>();
    flow->addWidget(_atBlock);

    _until = new TimeField(
        qs(schedule.until.value_or("")),
        [this](const QString& time) {
            // A cleared field means there is no Off time, so it is sent as `none` and not as an
            // empty string.
            _onChange(_schedule.copyWith(
                {.until = time.isEmpty() ? Patch<std::string>(none) : Patch<std::string>(time.toStdString())}));
        },
        fields, colors);
    _until->setAccessibleName(tr("Off at"));
    _untilBlock = fixedWidth(labelled({.label = tr("Off at"), .child = _until}, fields, colors), kTimeWidth);
    flow->addWidget(_untilBlock);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The fields wrap onto more lines when the row is narrow, so their height depends on the width
    // they get.
    policy.setHeightForWidth(true);
    fields->setSizePolicy(policy);
    row->addWidget(fields, 1);

    _remove = velka::app::removeButton(std::move(onRemove), tr("Remove this time"), this, colors);
    row->addWidget(_remove, 0, Qt::AlignBottom);

    // Comes last because it writes to the number, the fields and both time blocks, which must all
    // exist by now.
    setRule(index, schedule, watching);
}

// `isHidden` reports the block's own setting, so the answer is right even while the row or a
// parent is not on screen, where `isVisible` would say false.
bool ScheduleRow::showsAt() const { return !_atBlock->isHidden(); }
bool ScheduleRow::showsUntil() const { return !_untilBlock->isHidden(); }

// Brings an existing row in line with a rule without making new widgets. `refreshRows` calls it
// for each row it reuses.
void ScheduleRow::setRule(int index, const Schedule& schedule, bool watching) {
    _schedule = schedule;
    // `index` counts from 0, so the first rule reads "1.".
    _number->setText(QStringLiteral("%1.").arg(index + 1));
    _every->setValue(schedule.every);
    const auto& units = unitInfos();
    const auto at = std::find_if(units.begin(), units.end(), [&](const UnitInfo& info) { return info.unit == schedule.unit; });
    // An index of -1 leaves the drop-down with nothing selected when the rule's unit is not in the
    // list.
    _unit->setCurrentIndex(at == units.end() ? -1 : static_cast<int>(at - units.begin()));
    const bool timed = dayBased(schedule.unit);
    const QString atName = watching ? tr("On at") : tr("At");
    _atLabel->setText(atName);
    _at->setAccessibleName(atName);
    _at->setTime(qs(schedule.at));
    _atBlock->setVisible(timed);
    _until->setTime(qs(schedule.until.value_or("")));
    // An Off time needs a watching task, a day-based unit and a start time. Watching every day at
    // 09:00 shows the field; an hourly rule or an empty start time hides it.
    _untilBlock->setVisible(watching && timed && !schedule.at.empty());
}

// Builds the blocks of all the modes up front, and `refresh` then shows the one that applies. The
// drop-downs for the predecessor are the exception: `buildAfterPicks` makes them when first
// needed.
ScheduleFields::ScheduleFields(ScheduleInputs inputs, std::function<void(Recurrence)> onRecurrence,
                               std::function<void(Dependency)> onDependency, QWidget* parent, const ThemeColors& colors)
    : QWidget(parent),
      _inputs(std::move(inputs)),
      _onRecurrence(std::move(onRecurrence)),
      _onDependency(std::move(onDependency)),
      _colors(colors) {
    // An enabled recurrence wins over a named predecessor when both are set. After this only
    // `choose` changes the mode; later inputs do not.
    _mode = _inputs.recurrence.enabled            ? Mode::repeat
            : namesTask(_inputs.dependency)       ? Mode::after
                                                  : Mode::once;

    auto* column = columnIn(this);

    auto* modes = new QWidget(this);
    auto* modesFlow = new FlowLayout(modes, 18, 4, Qt::AlignVCenter);
    _modes = new QButtonGroup(this);
    for (const ModeInfo& info : kModes) {
        auto* button = new RadioButton(tr(info.label), modes);
        QFont font = button->font();
        font.setPixelSize(12);
        button->setFont(font);
        // The plain description, also while watching.
        button->setToolTip(tr(info.description));
        button->setCursor(Qt::PointingHandCursor);
        // A ring that reads on the dark card, filled with the accent when chosen.
        button->setStyleSheet(
            QStringLiteral("QRadioButton { spacing: 6px; }"
                           "QRadioButton::indicator { width: 12px; height: 12px; border-radius: 7px; "
                           "border: 1px solid %1; background: %2; }"
                           "QRadioButton::indicator:checked { border-color: %3; background: qradialgradient(cx: 0.5, "
                           "cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %3, stop: 0.5 %3, stop: 0.6 %2, stop: 1 %2); }")
                .arg(sheetColor(_colors.muted), sheetColor(_colors.field), sheetColor(_colors.primary)));
        button->setChecked(info.mode == _mode);
        // The enum value serves as the button's id, which lets `modeButton` find the button and
        // the click handler cast the id back to a mode.
        _modes->addButton(button, static_cast<int>(info.mode));
        modesFlow->addWidget(button);
    }
    // `idClicked` answers to clicks and not to `setChecked`, so the marks set by `refresh` do not
    // lead back into `choose`.
    connect(_modes, &QButtonGroup::idClicked, this, [this](int id) { choose(static_cast<Mode>(id)); });
    column->addWidget(modes);

    _description = hint({}, std::nullopt, this, _colors);
    column->addWidget(gapped(_description, 6, this));

    // The recurring task's rules, the jitter and grace sentences and the shortest-interval
    // warning.
    _repeat = new QWidget(this);
    auto* repeat = columnIn(_repeat);
    auto* rows = new QWidget(_repeat);
    _rowsColumn = columnIn(rows, 9);
    _rowsBox = gapped(rows, 12, _repeat);
    repeat->addWidget(_rowsBox);
    _add = new QPushButton(tr("Add another time"), _repeat);
    _add->setProperty("kind", QStringLiteral("outlined"));
    connect(_add, &QPushButton::clicked, this, &ScheduleFields::addRow);
    auto* addLine = new QWidget(_repeat);
    auto* addRow = new QHBoxLayout(addLine);
    addRow->setContentsMargins(0, 8, 0, 0);
    addRow->addWidget(_add);
    addRow->addStretch(1);
    repeat->addWidget(addLine);
    _jitter = new NumberSentence(tr("Randomise the start time by"), _inputs.recurrence.jitterMinutes, tr("minutes."),
                                 [this](std::int64_t n) {
                                     // Typing -10 reports a jitter of 10, and the field is given
                                     // that 10 as well. `_inputs` is read when the edit happens,
                                     // so earlier changes that came back are kept.
                                     const std::int64_t jitter = jitterOf(n);
                                     _onRecurrence(_inputs.recurrence.copyWith({.jitterMinutes = jitter}));
                                     return jitter;
                                 },
                                 _repeat);
    repeat->addWidget(gapped(_jitter, 14, _repeat));
    _grace = new NumberSentence(tr("If the task does not start within"), _inputs.recurrence.graceMinutes,
                                tr("minutes then wait for the next start time."),
                                [this](std::int64_t n) {
                                    // The grace stays between 1 and 30 minutes: 0 becomes 1 and 45
                                    // becomes 30. Unlike the jitter, a negative number is not
                                    // turned around, so -10 becomes 1.
                                    const std::int64_t grace = std::clamp<std::int64_t>(n, 1, kLongestMinutes);
                                    _onRecurrence(_inputs.recurrence.copyWith({.graceMinutes = grace}));
                                    return grace;
                                },
                                _repeat);
    repeat->addWidget(gapped(_grace, 6, _repeat));
    // The 5 is written out in the sentence, so it has to change together with `kShortestSeconds`.
    _intervalWarning = hint(tr("The shortest interval is 5 seconds, so this will run every 5."), _colors.hintWarning,
                            _repeat, _colors);
    _warningBox = gapped(_intervalWarning, 8, _repeat);
    repeat->addWidget(_warningBox);
    column->addWidget(_repeat);

    // The successor task's predecessor and column.
    _after = new QWidget(this);
    auto* after = columnIn(_after);
    _noTasks = hint(tr("There are no other tasks yet, so there is nothing for this one to follow. Add it as a one time "
                       "task and set this once the task it waits for exists."),
                    _colors.hintWarning, _after, _colors);
    _noTasksBox = gapped(_noTasks, 10, _after);
    after->addWidget(_noTasksBox);
    // Stays empty until `buildAfterPicks` first runs, which needs at least one other task.
    _picksBox = new QWidget(_after);
    auto* picks = new QVBoxLayout(_picksBox);
    picks->setContentsMargins(0, 12, 0, 0);
    picks->setSpacing(0);
    after->addWidget(_picksBox);
    _startsOnce = hint({}, std::nullopt, _after, _colors);
    _startsBox = gapped(_startsOnce, 6, _after);
    after->addWidget(_startsBox);
    column->addWidget(_after);
    // Takes up the spare height, so the blocks stay at the top whichever of them are hidden.
    column->addStretch(1);

    refresh();
}

// Replaces the inputs but keeps the mode. Someone who chose the successor task stays on it even
// while the dependency names no task yet.
void ScheduleFields::setInputs(ScheduleInputs inputs) {
    _inputs = std::move(inputs);
    refresh();
}

QRadioButton* ScheduleFields::modeButton(Mode mode) const {
    return static_cast<QRadioButton*>(_modes->button(static_cast<int>(mode)));
}

// Follows the order of the rules, not the order of the map's keys. It is empty until the recurring
// mode has been shown, since the rows are made by `refreshRows`.
std::vector<ScheduleRow*> ScheduleFields::rows() const {
    std::vector<ScheduleRow*> shown;
    for (const Schedule& schedule : _inputs.recurrence.schedules)
        if (auto it = _rows.find(schedule.id); it != _rows.end() && it->second) shown.push_back(it->second);
    return shown;
}

NumberField* ScheduleFields::jitter() const { return _jitter->field(); }
NumberField* ScheduleFields::grace() const { return _grace->field(); }

// Shows the new mode first, then reports the recurrence and after it the dependency. Leaving the
// recurring mode only turns `enabled` off; the copy keeps its rules, so they are there on return.
void ScheduleFields::choose(Mode mode) {
    _mode = mode;
    refresh();
    _onRecurrence(_inputs.recurrence.copyWith({.enabled = mode == Mode::repeat}));
    // The owner may have given the new recurrence back by now: the dependency is its own.
    const Dependency& dependency = _inputs.dependency;
    if (mode == Mode::after) {
        // With no predecessor named, the first task is proposed; one already named is kept. With
        // no tasks at all nothing is reported, and the hint stands in for the drop-downs.
        if (!namesTask(dependency) && !_inputs.tasks.empty())
            _onDependency(dependency.copyWith({.afterTaskId = _inputs.tasks.front().id}));
        return;
    }
    // Both other modes drop the predecessor. Otherwise fields opened on this task again with
    // recurrence off would start as a successor task.
    _onDependency(dependency.copyWith({.afterTaskId = none}));
}

// Only reports the longer list. The new row appears when the owner hands that list back and
// `refreshRows` meets an id it has no row for.
void ScheduleFields::addRow() {
    auto schedules = _inputs.recurrence.schedules;
    schedules.push_back(newSchedule("09:00"));
    reportSchedules(std::move(schedules));
}

void ScheduleFields::removeRow(const std::string& id) {
    std::vector<Schedule> kept;
    for (const Schedule& schedule : _inputs.recurrence.schedules)
        if (schedule.id != id) kept.push_back(schedule);
    // A recurring task always keeps one rule: the default, every 15 minutes.
    if (kept.empty()) kept.push_back(newSchedule());
    reportSchedules(std::move(kept));
}

// Rules are matched by id and not by position, so an edit reaches the right rule after others were
// added or removed.
void ScheduleFields::setRow(const std::string& id, const std::function<Schedule(const Schedule&)>& change) {
    auto schedules = _inputs.recurrence.schedules;
    for (Schedule& schedule : schedules)
        if (schedule.id == id) schedule = change(schedule);
    reportSchedules(std::move(schedules));
}

// Adding, removing and changing a rule all end here. The copy starts from the current recurrence,
// so its jitter and grace go along unchanged.
void ScheduleFields::reportSchedules(std::vector<Schedule> schedules) {
    _onRecurrence(_inputs.recurrence.copyWith({.schedules = std::move(schedules)}));
}

void ScheduleFields::refresh() {
    // The button group is exclusive, so checking the current mode's button is what moves the mark.
    for (const ModeInfo& info : kModes) modeButton(info.mode)->setChecked(info.mode == _mode);
    const ModeInfo& current = infoOf(_mode);
    _description->setText(tr(_inputs.watching ? current.watchingDescription : current.description));
    _repeat->setVisible(_mode == Mode::repeat);
    _after->setVisible(_mode == Mode::after);
    // Only the block on show is brought up to date. A hidden one may lag behind the inputs, which
    // is fine because `choose` refreshes before reporting.
    if (_mode == Mode::repeat) refreshRows();
    if (_mode == Mode::after) refreshAfter();
}

// Matches the rows to the rules in one pass. With rows a, b, c and rules a, c, row a stays, c
// moves to place 1 and is renumbered "2.", and b is left over in `_rows` for removal.
void ScheduleFields::refreshRows() {
    const Recurrence& recurrence = _inputs.recurrence;
    // Rows are kept by their rule's id, so the field a person types in stays where it is while
    // the owner gives the changed rule back.
    std::map<std::string, QPointer<ScheduleRow>> kept;
    int index = 0;
    for (const Schedule& schedule : recurrence.schedules) {
        QPointer<ScheduleRow> row;
        if (auto it = _rows.find(schedule.id); it != _rows.end() && it->second) {
            row = it->second;
            // Taking a reused row out of `_rows` means that what remains there after the loop
            // belongs to removed rules. A second rule with the same id finds no row here and,
            // being in `kept`, gets none of its own.
            _rows.erase(it);
            row->setRule(index, schedule, _inputs.watching);
        } else if (!kept.contains(schedule.id)) {
            // Copied for the callbacks, because `schedule` refers into `_inputs`, which the next
            // `setInputs` replaces while the row lives on.
            const std::string id = schedule.id;
            row = new ScheduleRow(
                index, schedule, _inputs.watching,
                [this, id](const Schedule& changed) { setRow(id, [&changed](const Schedule&) { return changed; }); },
                [this, id] { removeRow(id); }, _rowsBox, _colors);
        }
        if (row) {
            // A row already in its place is not taken out of the layout, so an ordinary edit to a
            // rule moves nothing.
            if (_rowsColumn->indexOf(row) != index) {
                _rowsColumn->removeWidget(row);
                _rowsColumn->insertWidget(index, row);
            }
            // Qt needs an explicit show for a child added to a parent that is already on screen.
            row->show();
            kept.emplace(schedule.id, row);
        }
        ++index;
    }
    // A removed rule's row may be the one whose button was just pressed: it goes once that
    // press is over.
    for (auto& [id, row] : _rows)
        if (row) {
            // The row leaves the screen and the layout at once; only its destruction waits for the
            // event loop.
            row->hide();
            _rowsColumn->removeWidget(row);
            row->deleteLater();
        }
    _rows = std::move(kept);
    _rowsBox->setVisible(!recurrence.schedules.empty());

    _jitter->field()->setValue(recurrence.jitterMinutes);
    _grace->field()->setValue(recurrence.graceMinutes);
    const bool tooShort = std::any_of(recurrence.schedules.begin(), recurrence.schedules.end(), [](const Schedule& s) {
        // Only seconds can fall under the limit: every 4 seconds warns and every 5 does not, while
        // a single minute is already 60.
        return s.unit == RecurrenceUnit::seconds && s.every < kShortestSeconds;
    });
    // Right after the recurring mode is chosen the inputs may still say disabled, so the warning
    // waits for the enabled recurrence to come back.
    _warningBox->setVisible(recurrence.enabled && tooShort);
}

void ScheduleFields::refreshAfter() {
    const bool anyTask = !_inputs.tasks.empty();
    _noTasksBox->setVisible(!anyTask);
    _picksBox->setVisible(anyTask);
    const Dependency& dependency = _inputs.dependency;
    const bool named = namesTask(dependency);
    _startsBox->setVisible(anyTask && named);
    // Without tasks there is nothing to pick, so the drop-downs are neither made nor filled.
    if (!anyTask) return;
    buildAfterPicks();

    if (!named) return;
    const auto task = std::find_if(_inputs.tasks.begin(), _inputs.tasks.end(),
                                   [&](const Task& t) { return t.id == *dependency.afterTaskId; });
    const auto column = std::find_if(_inputs.columns.begin(), _inputs.columns.end(),
                                     [&](const Column& c) { return c.id == dependency.requiresColumnId; });
    // A task missing from the list reads as "it", and an unknown column shows its id. Both values
    // go into one `arg` call, so a "%2" inside a task number is not taken for a placeholder.
    _startsOnce->setText(tr("Starts once %1 reaches %2.")
                             .arg(task == _inputs.tasks.end() ? tr("it") : qs(task->number),
                                  column == _inputs.columns.end() ? qs(dependency.requiresColumnId) : qs(column->name)));
}

// Makes the two drop-downs on the first call and refills them on each one, so their entries and
// selection follow the inputs.
void ScheduleFields::buildAfterPicks() {
    const Dependency& dependency = _inputs.dependency;
    const bool named = namesTask(dependency);
    // Made once: new tasks and columns are shown in these same drop-downs, so the one just used
    // keeps the keys and one that is open stays open.
    if (!_picks) {
        _afterPick = Pick::make<std::string>(
            std::nullopt, {},
            std::function<void(std::string)>([this](const std::string& id) {
                // The empty id comes from the "Nothing" entry and is reported as `none`. The mode
                // remains the successor task, so another task can be picked straight away.
                _onDependency(_inputs.dependency.copyWith(
                    {.afterTaskId = id.empty() ? Patch<std::string>(none) : Patch<std::string>(id)}));
            }),
            true, nullptr, _colors);
        _afterPick->setAccessibleName(tr("After"));
        _reachesPick = Pick::make<std::string>(
            std::nullopt, {},
            std::function<void(std::string)>(
                [this](const std::string& id) { _onDependency(_inputs.dependency.copyWith({.requiresColumnId = id})); }),
            true, nullptr, _colors);
        _reachesPick->setAccessibleName(tr("reaches"));
        auto* afterBlock = labelled({.label = tr("After"), .child = _afterPick}, nullptr, _colors);
        _reachesBlock = labelled({.label = tr("reaches"), .child = _reachesPick}, nullptr, _colors);
        auto* row = new FieldRow({afterBlock, _reachesBlock}, {}, _picksBox);
        _picksBox->layout()->addWidget(row);
        // Marks the drop-downs as made; later calls skip the block above and go on to the refill.
        _picks = row;
    }
    std::vector<PickItem<std::string>> tasks{{std::string(), tr("Nothing \u2014 run on its own")}};
    for (const Task& task : _inputs.tasks) tasks.push_back({task.id, qs(task.number + " \u00b7 " + task.title)});
    // With no predecessor the empty string is presented, which matches the id of the "Nothing"
    // entry put first in the list.
    _afterPick->present<std::string>(dependency.afterTaskId.value_or(std::string()), std::move(tasks));
    std::vector<PickItem<std::string>> columns;
    for (const Column& column : _inputs.columns) columns.push_back({column.id, qs(column.name)});
    _reachesPick->present<std::string>(dependency.requiresColumnId, std::move(columns));
    // A column to reach means something only for a named task, so this drop-down is filled either
    // way but shown only then.
    _reachesBlock->setVisible(named);
}

}  // namespace velka::app
