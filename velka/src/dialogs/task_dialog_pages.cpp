/*
 * Builds the five tab pages up front, then refreshes their drop-downs, schedule and comment rows
 * in place. Every edit lands directly in the dialog's state; the plain text fields and the testing
 * box stop there, while the drop-downs, the schedule and the comment actions also report a change,
 * which the dialog answers by calling show(). Comments on a task already on the board go out
 * through the input callbacks and return in the board's copy, while those of a new task wait in
 * the state. Credential rows are bound to positions in the state's list, so adding or removing one
 * rebuilds them all.
 */
#include "dialogs/task_dialog_pages.hpp"

#include "base/text.hpp"
#include "components/heard_buttons.hpp"
#include "components/layouts.hpp"
#include "dialogs/check_row.hpp"
#include "dialogs/growing_text.hpp"
#include "fields/fields.hpp"
#include "model/recurrence.hpp"
#include "schedule/schedule_fields.hpp"
#include "theme/theme_colors.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velka::app {

namespace {

// The model holds UTF-8 in std::string and the widgets hold QString; this and typedText are the
// two directions of that crossing.
QString shownText(const std::string& text) { return QString::fromStdString(text); }
std::string typedText(const QString& text) { return text.toStdString(); }

// Only the family name is taken, because the callers put it in a style sheet next to a size of
// their own.
QString monospaceFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

// Its text may be a comment's author, which is the board's: shown as written.
QLabel* strongLabel(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    // Left to itself, QLabel guesses the format, and a text that looks like HTML would be rendered
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600;"));
    return label;
}

// The callers pass no choices here: showTaskPage supplies them with present(), since they depend
// on the rest of the state. The object name lets a drop-down be found among the page's children.
Pick* pickOf(const char* name, const std::string& value, Choices items, std::function<void(std::string)> chosen,
             bool enabled = true) {
    auto* pick = Pick::make<std::string>(value, std::move(items), std::move(chosen), enabled);
    pick->setObjectName(QString::fromLatin1(name));
    return pick;
}

// Used as a placeholder only, so an untouched field still leaves the requirements empty in the
// state.
const QString kRequirementsHint = QStringLiteral(
    "## What needs doing\n"
    "The thing to build or find out, and everything already settled about it.\n"
    "Not decided: anything that is not.\n"
    "\n"
    "## Dev complete when\n"
    "- Statements that are true when the work itself is finished.\n"
    "\n"
    "## What needs testing\n"
    "- What the checking bot should exercise, and how.\n"
    "\n"
    "## Testing complete when\n"
    "- Statements it can answer yes or no to by looking.");

}  // namespace

// The builders read the state, so it must be filled in beforehand. What they leave is incomplete:
// the drop-downs have no choices, and there are no comment or credential rows, until show() and
// showCredentials() have run.
TaskDialogPages::TaskDialogPages(TaskDialogState& state, const TaskDialogInputs& inputs, Dialog dialog, QObject* parent)
    : QObject(parent), _state(state), _inputs(inputs), _dialog(std::move(dialog)) {
    _pages[TaskTab::task] = buildTaskPage();
    _pages[TaskTab::work] = buildWorkPage();
    _pages[TaskTab::when] = buildWhenPage();
    _pages[TaskTab::keys] = buildKeysPage();
    _pages[TaskTab::talk] = buildTalkPage();
}

TaskDialogPages::~TaskDialogPages() = default;

// Gives null for a tab that was never built and also for a page already destroyed, because the map
// holds guarded pointers that clear themselves.
QWidget* TaskDialogPages::page(TaskTab tab) const {
    const auto found = _pages.find(tab);
    return found == _pages.end() ? nullptr : found->second.data();
}

void TaskDialogPages::show() {
    showTaskPage();
    showWhenPage();
    showTalkPage();
}

// The edit runs before this returns and is not kept, which is why callers may capture their own
// arguments by reference. The state must be changed before the dialog is told, since the refresh
// reads it.
void TaskDialogPages::change(const std::function<void(TaskDialogState&)>& edit) {
    edit(_state);
    _dialog.changed();
}

// ---- Task ----

QWidget* TaskDialogPages::buildTaskPage() {
    auto* page = new QWidget;
    _taskLayout = columnIn(page, 12);
    _title = new QLineEdit(shownText(_state.title));
    _title->setObjectName(QStringLiteral("title"));
    _title->setPlaceholderText(QStringLiteral("e.g. Write release notes"));
    // textEdited fires for the person's typing only, not for text set by code. With `this` as the
    // context, the connection ends when the pages object does.
    connect(_title, &QLineEdit::textEdited, this, [this](const QString& text) { _state.title = typedText(text); });
    connect(_title, &QLineEdit::returnPressed, this, [this] { _dialog.save(); });
    _taskLayout->addWidget(labelled({.label = QStringLiteral("Task name"), .child = _title}));
    _taskLayout->addWidget(taskFields());
    return page;
}

QWidget* TaskDialogPages::taskFields() {
    // Made once: a change of the state or of the board shows itself in these same drop-downs,
    // so one the person has open stays open and the keys stay where they are.
    auto* fields = new QWidget;
    _fieldsLayout = columnIn(fields, 12);
    _category = pickOf("category", _state.categoryId, {}, [this](std::string id) {
        // A category can affect more than its own field, so the whole state is handed over and
        // replaced by the result. `_state` is a reference, so the assignment writes into the
        // dialog's own object. The status drop-down below works the same way.
        _state = chooseCategory(std::move(_state), id, _inputs);
        _dialog.changed();
    });
    _assignee = pickOf("assignee", _state.botId, {},
                       [this](std::string id) { change([&id](TaskDialogState& state) { state.botId = id; }); });
    _fieldsLayout->addWidget(new FieldRow({labelled({.label = QStringLiteral("Category"), .child = _category}),
                                           labelled({.label = QStringLiteral("Assign to"), .child = _assignee})}));

    _model = pickOf("model", _state.model, {},
                    [this](std::string id) { change([&id](TaskDialogState& state) { state.model = id; }); });
    _machine = pickOf("machine", _state.machineId, {}, [this](std::string id) {
        change([&id](TaskDialogState& state) { state.machineId = id; });
    });
    _status = pickOf("status", _state.columnId, {}, [this](std::string id) {
        _state = chooseStatus(std::move(_state), id);
        _dialog.changed();
    });
    _fieldsLayout->addWidget(new FieldRow({labelled({.label = QStringLiteral("Model"), .child = _model}),
                                           labelled({.label = QStringLiteral("Machine"), .child = _machine}),
                                           labelled({.label = QStringLiteral("Status"), .child = _status})}));

    _watcher = pickOf("watcher", _state.watch, {}, [this](std::string id) {
        change([&id](TaskDialogState& state) { state.watch = id; });
    });
    auto* watcherBlock = labelled({.label = QStringLiteral("Watcher"),
                                   .child = _watcher,
                                   .hint = QStringLiteral("Runs while In progress, until it is stopped or moved out. Its "
                                                          "schedule, if it has one, says when it switches on and off.")});
    // The hint is found by its object name, and showTaskPage uses the pointer without a check, so
    // the label must keep the name "fieldHint".
    _watcherHint = watcherBlock->findChild<QLabel*>(QStringLiteral("fieldHint"));
    // The empty widget takes the row's second place, so the watcher does not have the row to
    // itself.
    _fieldsLayout->addWidget(new FieldRow({watcherBlock, new QWidget}));
    return fields;
}

void TaskDialogPages::showTaskPage() {
    // Derived from the state on each refresh, so the statuses offered match the choices made so
    // far.
    const auto board = boardColumns(_state, _inputs);
    _category->present<std::string>(_state.categoryId, categoryChoices(_state, _inputs));
    _assignee->present<std::string>(_state.botId, assigneeChoices(_state, _inputs), assigneeEnabled(_state, _inputs));
    _model->present<std::string>(_state.model, modelChoices(_state, _inputs), modelEnabled(_state, _inputs));
    _machine->present<std::string>(_state.machineId, machineChoices(_state, _inputs));
    _status->present<std::string>(_state.columnId, statusChoices(_state, _inputs, board));
    _watcher->present<std::string>(_state.watch, watcherChoices(_state));
    // Hidden by its owner: it takes no room, and is shown again in its place.
    _watcherHint->setVisible(!_state.watch.empty());

    // The box comes and goes with the failure flag, which only the person turns off; while it
    // stands, its text follows the board's copy of the task.
    if (_state.failed && !_failure) {
        _failure = failureBox();
        _fieldsLayout->addWidget(_failure);
        // A child added to a page already on screen would otherwise stay hidden until the event
        // loop next runs.
        _failure->show();
    } else if (!_state.failed && _failure) {
        _failure->hide();
        _failure->setParent(nullptr);
        // The box may be going because its own Clear button was clicked, and that button is still
        // sending its signal. Deletion waits for the event loop, while the pointer is cleared at
        // once so that a later failure builds a new box.
        _failure->deleteLater();
        _failure = nullptr;
    }
    if (_failure) {
        // The board's present copy wins; if it has none, the task as the dialog was given it is
        // used. A new task has no error to read, and an error of nothing but blanks also counts as
        // none, which brings up the general sentence below.
        const std::string error =
            _inputs.editing ? trimJs(_dialog.current().value_or(*_inputs.editing).error) : std::string();
        // The label renders rich text, so the error is escaped: "a < b" becomes "a &lt; b" and
        // reads as it was written. The fixed sentence needs no escaping.
        const QString said = error.empty() ? QStringLiteral("The last run did not finish.") : shownText(error).toHtmlEscaped();
        const QString text = QStringLiteral("<span style=\"font-weight: 600\">Failed. </span>%1").arg(said);
        // The label is touched only when its text differs, so repeated refreshes with the same
        // error cause no new layout.
        if (auto* line = _failure->findChild<QLabel*>(QStringLiteral("failureText")); line && line->text() != text)
            line->setText(text);
    }
}

// Returns the box with its text still empty; showTaskPage finds the label by name and fills it,
// both right after creation and on later refreshes.
QWidget* TaskDialogPages::failureBox() {
    const TaskDialogColors colors = themeColors().taskDialog;
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("failure"));
    // The selector names this one frame. QLabel is itself a QFrame, so a rule for QFrame alone
    // would reach the label inside as well.
    box->setStyleSheet(QStringLiteral("QFrame#failure { background: %1; border: 1px solid %2; border-radius: 7px; }")
                           .arg(sheetColor(colors.failedFill), sheetColor(colors.failedBorder)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(11, 9, 11, 9);
    row->setSpacing(10);
    auto* line = new QLabel;
    line->setObjectName(QStringLiteral("failureText"));
    line->setTextFormat(Qt::RichText);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent; border: none;")
                            .arg(sheetColor(colors.failedText)));
    row->addWidget(line, 1);
    // Only the flag is cleared here. The box is taken away by showTaskPage when the dialog answers
    // the change.
    auto* clear = linkButton(QStringLiteral("Clear"),
                             [this] { change([](TaskDialogState& state) { state.failed = false; }); });
    clear->setObjectName(QStringLiteral("clearFailure"));
    row->addWidget(clear, 0, Qt::AlignTop);
    return box;
}

// ---- Requirements ----

QWidget* TaskDialogPages::buildWorkPage() {
    const TaskDialogColors colors = themeColors().taskDialog;
    auto* page = new QWidget;
    auto* layout = columnIn(page);
    auto* requirements = new GrowingText(12, 24);
    _requirements = requirements;
    requirements->setObjectName(QStringLiteral("requirements"));
    requirements->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: 11.5px;").arg(monospaceFamily()));
    QPalette palette = requirements->palette();
    palette.setColor(QPalette::PlaceholderText, colors.hint);
    requirements->setPalette(palette);
    requirements->setPlaceholderText(kRequirementsHint);
    // The text goes in before the signal is connected, so filling the field does not write back
    // into the state.
    requirements->setPlainText(shownText(_state.requirements));
    // Keeps the state current on each change of the text without telling the dialog, so typing
    // here does not set off a refresh of the other pages.
    connect(requirements, &QPlainTextEdit::textChanged, this,
            [this] { _state.requirements = typedText(_requirements->toPlainText()); });
    layout->addWidget(labelled({.label = QStringLiteral("Requirements"), .child = requirements}));
    layout->addSpacing(12);

    auto* row = new CheckRow(QStringLiteral("testing"), QStringLiteral("Is testing required?"));
    row->setObjectName(QStringLiteral("testingRow"));
    auto* across = row->line();
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(4);
    _testing = row->check();
    // Set before connecting, as with the requirements, so only later toggles reach the state.
    _testing->setChecked(_state.testingRequired);
    connect(_testing, &QCheckBox::toggled, this, [this](bool on) { _state.testingRequired = on; });
    across->setAlignment(_testing, Qt::AlignTop);
    auto* words = new QWidget;
    auto* wordsColumn = columnIn(words, 3);
    wordsColumn->setContentsMargins(0, 8, 0, 0);
    wordsColumn->addWidget(strongLabel(QStringLiteral("Is testing required?")));
    auto* explained = hint(QStringLiteral(
        "On for work that leaves something behind to check — a server, a skill, a change. Off when the result is the "
        "answer itself, such as a summary posted to the chat: the bot that does it takes the task straight to Done "
        "rather than parking it in Review."));
    explained->setWordWrap(true);
    wordsColumn->addWidget(explained);
    across->addWidget(words, 1);
    layout->addWidget(row);
    layout->addStretch(1);
    return page;
}

// ---- Frequency ----

QWidget* TaskDialogPages::buildWhenPage() {
    auto* page = new QWidget;
    _whenLayout = columnIn(page);
    auto* heading = new QLabel(QStringLiteral("How often it runs"));
    heading->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 500;")
                               .arg(sheetColor(themeColors().taskDialog.heading)));
    _whenLayout->addWidget(heading);
    _whenLayout->addSpacing(10);
    // Built once: the editor keeps the mode the person picked while its inputs change.
    _schedule = new ScheduleFields(
        scheduleInputs(),
        [this](Recurrence recurrence) { change([&recurrence](TaskDialogState& state) { state.recurrence = recurrence; }); },
        [this](Dependency dependency) { change([&dependency](TaskDialogState& state) { state.dependency = dependency; }); });
    _schedule->setObjectName(QStringLiteral("schedule"));
    _whenLayout->addWidget(_schedule);
    _whenLayout->addStretch(1);
    return page;
}

// Gathers what the schedule editor needs from the present state. The edited task is left out of
// the list so that it cannot be offered as its own dependency: editing B among A, B and C yields A
// and C, while a new task gets all three.
ScheduleInputs TaskDialogPages::scheduleInputs() const {
    std::vector<Task> others;
    for (const auto& task : _inputs.tasks)
        if (!_inputs.editing || task.id != _inputs.editing->id) others.push_back(task);
    return ScheduleInputs{.watching = !_state.watch.empty(),
                          .recurrence = _state.recurrence,
                          .dependency = _state.dependency,
                          .columns = boardColumns(_state, _inputs),
                          .tasks = std::move(others)};
}

void TaskDialogPages::showWhenPage() {
    // The editor is held by a guarded pointer, which turns null if the widget is destroyed before
    // the pages object.
    if (!_schedule) return;
    ScheduleInputs now = scheduleInputs();
    const ScheduleInputs& shown = _schedule->inputs();
    // An edit made in the schedule comes back here through the dialog's refresh, and this
    // comparison keeps an editor that already shows those values from being set again. It goes
    // field by field, so a field added to ScheduleInputs must be added here too, or a change in it
    // alone would go unnoticed.
    const bool same = shown.watching == now.watching && shown.recurrence == now.recurrence &&
                      shown.dependency == now.dependency && shown.columns == now.columns && shown.tasks == now.tasks;
    // `shown` refers to the editor's own inputs, so it must not be read after this call.
    if (!same) _schedule->setInputs(std::move(now));
}

// ---- Credentials ----

QWidget* TaskDialogPages::buildKeysPage() {
    auto* page = new QWidget;
    auto* layout = columnIn(page);
    layout->addWidget(strongLabel(QStringLiteral("Credentials")));
    layout->addSpacing(3);
    layout->addWidget(hint(QStringLiteral("Encrypted by the board. The bot is told the names only, never the values.")));
    layout->addSpacing(12);
    // An inner layout of its own keeps the rows between the explanation and the add button. It
    // stays empty until showCredentials() runs.
    _keysLayout = new QVBoxLayout;
    _keysLayout->setContentsMargins(0, 0, 0, 0);
    _keysLayout->setSpacing(0);
    layout->addLayout(_keysLayout);
    layout->addSpacing(10);
    auto* add = new QPushButton(QStringLiteral("＋ Add credential"));
    add->setObjectName(QStringLiteral("addCredential"));
    add->setAccessibleName(QStringLiteral("Add credential"));
    add->setProperty("kind", QStringLiteral("outlined"));
    // The new row exists only in the state until the rows are rebuilt. The dialog is told of the
    // new size rather than of a change, because nothing on the other pages depends on it.
    connect(add, &QPushButton::clicked, this, [this] {
        _state.secretRows.push_back(SecretRow{});
        showCredentials();
        _dialog.resized();
    });
    layout->addWidget(add, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

void TaskDialogPages::showCredentials() { replaceIn(_keysLayout, _keyRows, credentialRows()); }

// Each row's callbacks capture its index, so a set of rows is valid only while the list keeps its
// length and order. With rows 0, 1 and 2, removing row 1 leaves two entries, and the old last row
// would still write to index 2, past the end. Any change to the list must therefore be followed by
// showCredentials().
QWidget* TaskDialogPages::credentialRows() {
    auto* rows = new QWidget;
    auto* layout = columnIn(rows, 8);
    for (std::size_t index = 0; index < _state.secretRows.size(); ++index) {
        const SecretRow& secret = _state.secretRows[index];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("credential"));
        auto* across = rowIn(row, 8);
        auto* name = new QLineEdit(shownText(secret.name));
        name->setObjectName(QStringLiteral("credentialName"));
        name->setPlaceholderText(QStringLiteral("GMAIL_IMAP_APP_PASSWORD"));
        name->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: 12px;").arg(monospaceFamily()));
        connect(name, &QLineEdit::textEdited, this,
                [this, index](const QString& text) { _state.secretRows[index].name = typedText(text); });
        auto* value = new SecretField(
            {.text = shownText(secret.value),
             .hint = secret.stored ? QStringLiteral("Stored — type to replace") : QStringLiteral("value"),
             .onChanged = [this, index](const QString& text) { _state.secretRows[index].value = typedText(text); }});
        value->setObjectName(QStringLiteral("credentialValue"));
        auto* remove = removeButton(
            [this, index] {
                // The rebuild must follow at once, before a stale index can be used. It replaces
                // the row whose button is being clicked, which works because replaceIn puts off
                // the deletion.
                _state.secretRows.erase(_state.secretRows.begin() + static_cast<std::ptrdiff_t>(index));
                showCredentials();
                _dialog.resized();
            },
            QStringLiteral("Remove credential"));
        across->addWidget(name, 2, Qt::AlignTop);
        across->addWidget(value, 3, Qt::AlignTop);
        across->addWidget(remove, 0, Qt::AlignTop);
        layout->addWidget(row);
    }
    return rows;
}

// ---- Comments ----

QWidget* TaskDialogPages::buildTalkPage() {
    auto* page = new QWidget;
    auto* layout = columnIn(page);
    layout->addWidget(strongLabel(QStringLiteral("Comments")));
    layout->addSpacing(3);
    layout->addWidget(hint(_inputs.editing ? QStringLiteral("Anything you or a bot adds while the task is worked on.")
                                           : QStringLiteral("Written now, and posted with the task when it is added.")));
    layout->addSpacing(12);
    _talkLayout = new QVBoxLayout;
    _talkLayout->setContentsMargins(0, 0, 0, 0);
    _talkLayout->setSpacing(10);
    layout->addLayout(_talkLayout);
    // The rows are keyed by comment id, so a refresh can keep a row whose comment is still there.
    // They have a layout to themselves, which keeps them above the "no comments" line and the
    // input.
    _commentRows = std::make_unique<KeyedRows<TaskCommentRow>>(_talkLayout);
    _noComments = hint(_inputs.editing ? QStringLiteral("No comments yet.") : QStringLiteral("Nothing yet."));
    layout->addWidget(_noComments);
    layout->addSpacing(12);

    auto* bottom = new QWidget;
    auto* across = rowIn(bottom, 8);
    auto* typed = new GrowingText(2, 6);
    _newComment = typed;
    typed->setObjectName(QStringLiteral("newComment"));
    typed->setPlaceholderText(QStringLiteral("Add a comment…"));
    _commentButton = new QPushButton(QStringLiteral("Comment"));
    _commentButton->setObjectName(QStringLiteral("comment"));
    _commentButton->setProperty("kind", QStringLiteral("filled"));
    _commentButton->setEnabled(false);
    // Fires for changes made by code as well, and addComment relies on that: clearing the field
    // empties the state's copy and disables the button.
    connect(typed, &QPlainTextEdit::textChanged, this, [this] {
        _state.newComment = typedText(_newComment->toPlainText());
        // Judged on the trimmed text, so spaces or line breaks alone do not enable the button.
        _commentButton->setEnabled(!trimJs(_state.newComment).empty());
    });
    connect(_commentButton, &QPushButton::clicked, this, [this] { addComment(); });
    across->addWidget(typed, 1, Qt::AlignBottom);
    across->addWidget(_commentButton, 0, Qt::AlignBottom);
    layout->addWidget(bottom);
    layout->addStretch(1);
    return page;
}

void TaskDialogPages::addComment() {
    // A trimmed copy is taken first, because clearing the field below also empties
    // `_state.newComment`.
    const std::string text = trimJs(_state.newComment);
    if (text.empty()) return;
    if (!_inputs.editing) {
        _state.pendingComments.push_back(text);
    } else if (_inputs.onAddComment) {
        // Not waited for: the comment shows once the board's task list brings it.
        _inputs.onAddComment(_inputs.editing->id, text);
    }
    _newComment->clear();
    _dialog.changed();
}

// Returns copies, so callers can go on using them while the state changes. For an edited task they
// come from the board's present copy, or from the task the dialog was given when there is none.
std::vector<Comment> TaskDialogPages::shownComments() const {
    if (_inputs.editing) return _dialog.current().value_or(*_inputs.editing).comments;
    std::vector<Comment> pending;
    // Pending comments have no id from the board, so they are numbered by position: the first is
    // "pending-0". Removing one renumbers those after it, so an id holds only until the next
    // removal.
    for (std::size_t index = 0; index < _state.pendingComments.size(); ++index)
        pending.push_back(Comment{.id = "pending-" + std::to_string(index),
                                  .author = _inputs.userName,
                                  .authorType = AuthorType::user,
                                  .text = _state.pendingComments[index]});
    return pending;
}

// Finds the position by building each id again rather than parsing the text. With two pending
// comments, "pending-1" gives 1, while "pending-2" or a board id gives none.
std::optional<std::size_t> TaskDialogPages::pendingIndex(const std::string& id) const {
    for (std::size_t index = 0; index < _state.pendingComments.size(); ++index)
        if (id == "pending-" + std::to_string(index)) return index;
    return std::nullopt;
}

// Opens the editor with the comment's present text. The state holds one edit at a time, so
// starting another replaces the first along with what was typed in it. An id that is no longer
// listed changes nothing, and the dialog is not told.
void TaskDialogPages::startEdit(const std::string& id) {
    for (const Comment& comment : shownComments())
        if (comment.id == id)
            return change([&comment](TaskDialogState& state) {
                state.editingComment = comment.id;
                state.commentEdit = comment.text;
            });
}

void TaskDialogPages::finishEdit(bool keep) {
    if (!_state.editingComment) return;
    // Copied out before the reset below, which destroys the stored id.
    const std::string id = *_state.editingComment;
    const std::string text = trimJs(_state.commentEdit);
    // Cleared before any callback runs, so a refresh set off by one finds the edit already closed.
    _state.editingComment.reset();
    // Saving a blank text closes the editor and leaves the comment as it was; removing one is left
    // to deleteComment.
    if (keep && !text.empty()) {
        if (!_inputs.editing) {
            if (const auto index = pendingIndex(id)) _state.pendingComments[*index] = text;
        } else if (_inputs.onEditComment) {
            _inputs.onEditComment(_inputs.editing->id, id, text);
        }
    }
    _dialog.changed();
}

void TaskDialogPages::deleteComment(const std::string& id) {
    if (!_inputs.editing) {
        if (const auto index = pendingIndex(id))
            _state.pendingComments.erase(_state.pendingComments.begin() + static_cast<std::ptrdiff_t>(*index));
        // Deleting the comment being edited ends its edit too. With no edit open, the comparison
        // is simply false.
        if (_state.editingComment == id) _state.editingComment.reset();
        // `id` belongs to the action of the row being deleted, and this refresh may let that row
        // go, so nothing after it may read `id`.
        _dialog.changed();
        return;
    }
    // Not waited for: the comment goes once the board's task list no longer brings it.
    if (_inputs.onDeleteComment) _inputs.onDeleteComment(_inputs.editing->id, id);
}

void TaskDialogPages::showTalkPage() {
    // The keys and both callbacks below use this one list, so index i means the same comment in
    // all of them.
    const std::vector<Comment> comments = shownComments();
    std::vector<std::string> keys;
    for (const Comment& comment : comments) keys.push_back(comment.id);
    _commentRows->show(
        keys,
        [this, &comments](std::size_t i) {
            // Copied because the row's actions outlive this call, while `comments`, captured by
            // reference, does not.
            const std::string id = comments[i].id;
            return new TaskCommentRow(comments[i], _inputs,
                                      TaskCommentRow::Actions{.edit = [this, id] { startEdit(id); },
                                                              .remove = [this, id] { deleteComment(id); },
                                                              .save = [this] { finishEdit(true); },
                                                              .cancel = [this] { finishEdit(false); },
                                                              .typed = [this](std::string text) {
                                                                  // Stores the typing without telling the dialog, so a
                                                                  // keystroke sets off no refresh. finishEdit later
                                                                  // reads the text from here.
                                                                  _state.commentEdit = std::move(text);
                                                              }});
        },
        [this, &comments](TaskCommentRow& row, std::size_t i) {
            // At most one row matches the edited id. The typed text is passed to every row, but
            // matters only where an editor opens.
            row.present(comments[i], _state.editingComment == comments[i].id, _state.commentEdit);
        });
    _noComments->setVisible(comments.empty());
}

// The first call finds nothing to replace and appends; later calls put the new view in the old
// one's place. `old` is taken by reference so that the caller's pointer follows the new view.
void TaskDialogPages::replaceIn(QVBoxLayout* layout, QPointer<QWidget>& old, QWidget* fresh) {
    if (old) {
        layout->replaceWidget(old, fresh);
        // The old view may be the one whose signal brought us here: it goes once that is over.
        old->hide();
        // Detached at once, so a search of the page's children finds only the new view even before
        // the old one is deleted.
        old->setParent(nullptr);
        old->deleteLater();
    } else {
        layout->addWidget(fresh);
    }
    // Shown now rather than on the layout's next turn, so the dialog never shows a gap.
    fresh->show();
    // Assigned last, since the steps above still need the pointer to the old view.
    old = fresh;
}

}  // namespace velka::app
