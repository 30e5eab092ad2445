// The task dialog's five tabs: each a column of fields over the dialog's state. The parts
// whose choices depend on other choices are built again whenever the state changes; the text
// fields stay, so what is typed keeps its place and its cursor.
#include "dialogs/task_dialog.hpp"

#include "base/text.hpp"
#include "components/heard_buttons.hpp"
#include "dialogs/growing_text.hpp"
#include "dialogs/task_dialog_faces.hpp"
#include "fields/fields.hpp"
#include "model/recurrence.hpp"
#include "schedule/schedule_fields.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velka::app {

namespace {

QString shownText(const std::string& text) { return QString::fromStdString(text); }
std::string typedText(const QString& text) { return text.toStdString(); }

// Zeroes the margins because Qt layouts otherwise add the style's own, which would pile up where
// these columns are nested. The widget owns the returned layout.
QVBoxLayout* columnOf(QWidget* widget, int spacing = 0) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QString monospaceFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

// Its text may be a comment's author, which is the board's: shown as written.
QLabel* strongLabel(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses at markup by default, so without this an author called "<b>x</b>" would be
    // drawn in bold.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600;"));
    return label;
}

// The object name makes the drop-down findable through Qt's object tree and style sheets; it is
// read as Latin-1, so keep it to plain letters.
Pick* pickOf(const char* name, const std::string& value, Choices items, std::function<void(std::string)> chosen,
             bool enabled = true) {
    auto* pick = Pick::make<std::string>(value, std::move(items), std::move(chosen), enabled);
    pick->setObjectName(QString::fromLatin1(name));
    return pick;
}

// A row that turns its check over on a tap anywhere on it.
class TapRow final : public QWidget {
public:
    explicit TapRow(std::function<void()> tap, QWidget* parent = nullptr) : QWidget(parent), _tap(std::move(tap)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and checks the position, so pressing and then sliding off the row
        // cancels the tap. Clicks on child widgets that ignore the mouse, such as plain labels,
        // are passed up by Qt and count as taps too.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _tap();
    }

private:
    std::function<void()> _tap;
};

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

// ---- Task ----

QWidget* TaskDialog::buildTaskPage() {
    auto* page = new QWidget;
    _taskLayout = columnOf(page, 12);
    _title = new QLineEdit(shownText(_state.title));
    _title->setObjectName(QStringLiteral("title"));
    _title->setPlaceholderText(QStringLiteral("e.g. Write release notes"));
    // textEdited is sent for the person's typing but not for setText, so text set by code would
    // not be written back to the state.
    connect(_title, &QLineEdit::textEdited, this, [this](const QString& text) { _state.title = typedText(text); });
    connect(_title, &QLineEdit::returnPressed, this, [this] { save(); });
    _taskLayout->addWidget(labelled({.label = QStringLiteral("Task name"), .child = _title}));
    _taskLayout->addWidget(taskFields());
    return page;
}

QWidget* TaskDialog::taskFields() {
    // Made once: a change of the state or of the board shows itself in these same drop-downs,
    // so one the person has open stays open and the keys stay where they are.
    auto* fields = new QWidget;
    // The drop-downs start with no entries. refreshTaskPage supplies entries, values and enabled
    // flags, so it has to run after this and before the page is of use.
    _fieldsLayout = columnOf(fields, 12);
    // Category goes through chooseCategory instead of a plain assignment, because a new category
    // may also have to drop the assignee; refresh then brings the dependent drop-downs in line.
    _category = pickOf("category", _state.categoryId, {}, [this](std::string id) {
        _state = chooseCategory(std::move(_state), id, _inputs);
        refresh();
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
    // Picking a status also clears the failure flag through chooseStatus, so refreshTaskPage takes
    // the failure box away.
    _status = pickOf("status", _state.columnId, {}, [this](std::string id) {
        _state = chooseStatus(std::move(_state), id);
        refresh();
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
    // The hint label is looked up by the object name that labelled gives it. refreshTaskPage uses
    // the pointer without a check, so the name here and the one labelled sets must stay the same.
    _watcherHint = watcherBlock->findChild<QLabel*>(QStringLiteral("fieldHint"));
    // An empty widget fills the row's second place beside the watcher.
    _fieldsLayout->addWidget(new FieldRow({watcherBlock, new QWidget}));
    return fields;
}

// Pushes the state into the drop-downs made by taskFields. The entries are worked out afresh on
// each call, since a choice in one changes what another offers: the category decides the bots, and
// the bot decides the models and the name of its machine.
void TaskDialog::refreshTaskPage() {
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
        _failure->show();
    } else if (!_state.failed && _failure) {
        // The Clear link lives inside this box and its click can lead here, so the box is hidden
        // and detached now but destroyed later; deleting it at once would destroy the button while
        // its signal is still being handled.
        _failure->hide();
        _failure->setParent(nullptr);
        _failure->deleteLater();
        _failure = nullptr;
    }
    if (_failure) {
        // The board's present copy comes first and the one the dialog opened with second. An error
        // of blanks alone is trimmed to empty and gets the general sentence below.
        const std::string error = _inputs.editing ? trimJs(current().value_or(*_inputs.editing).error) : std::string();
        // The label shows rich text for its bold "Failed.", so the error must be escaped;
        // otherwise a message such as "expected <int>" would lose the part in angle brackets.
        const QString said = error.empty() ? QStringLiteral("The last run did not finish.") : shownText(error).toHtmlEscaped();
        const QString text = QStringLiteral("<span style=\"font-weight: 600\">Failed. </span>%1").arg(said);
        // The text is set when it differs and left alone otherwise, so a refresh caused by
        // something else does not redo the label.
        if (auto* line = _failure->findChild<QLabel*>(QStringLiteral("failureText")); line && line->text() != text)
            line->setText(text);
    }
}

QWidget* TaskDialog::failureBox() {
    const TaskDialogColors colors = ThemeColors{}.taskDialog;
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("failure"));
    // The rule names this one frame. QLabel derives from QFrame, so a bare QFrame selector would
    // draw the same border around the text inside as well.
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
    // Lowers the flag in the state and nothing more; the stored error goes when submitTask builds
    // the saved task with an empty one.
    auto* clear = linkButton(QStringLiteral("Clear"),
                             [this] { change([](TaskDialogState& state) { state.failed = false; }); });
    clear->setObjectName(QStringLiteral("clearFailure"));
    row->addWidget(clear, 0, Qt::AlignTop);
    return box;
}

// ---- Requirements ----

QWidget* TaskDialog::buildWorkPage() {
    const TaskDialogColors colors = ThemeColors{}.taskDialog;
    auto* page = new QWidget;
    auto* layout = columnOf(page);
    auto* requirements = new GrowingText(12, 24);
    _requirements = requirements;
    requirements->setObjectName(QStringLiteral("requirements"));
    requirements->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: 11.5px;").arg(monospaceFamily()));
    QPalette palette = requirements->palette();
    palette.setColor(QPalette::PlaceholderText, colors.hint);
    requirements->setPalette(palette);
    requirements->setPlaceholderText(kRequirementsHint);
    // The text is put in before textChanged is connected. Unlike QLineEdit's textEdited, that
    // signal also fires for text set by code, so the order keeps the first fill from being written
    // back.
    requirements->setPlainText(shownText(_state.requirements));
    connect(requirements, &QPlainTextEdit::textChanged, this,
            [this] { _state.requirements = typedText(_requirements->toPlainText()); });
    layout->addWidget(labelled({.label = QStringLiteral("Requirements"), .child = requirements}));
    layout->addSpacing(12);

    // The row flips the check box, not the state, so a tap and a click on the box both end in the
    // toggled handler below. _testing is assigned a few lines further on, which is in time because
    // the lambda runs on a tap.
    auto* row = new TapRow([this] { _testing->setChecked(!_testing->isChecked()); });
    row->setObjectName(QStringLiteral("testingRow"));
    auto* across = new QHBoxLayout(row);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(4);
    _testing = new CheckBox;
    _testing->setObjectName(QStringLiteral("testing"));
    _testing->setAccessibleName(QStringLiteral("Is testing required?"));
    _testing->setChecked(_state.testingRequired);
    connect(_testing, &QCheckBox::toggled, this, [this](bool on) { _state.testingRequired = on; });
    across->addWidget(_testing, 0, Qt::AlignTop);
    auto* words = new QWidget;
    auto* wordsColumn = columnOf(words, 3);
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

QWidget* TaskDialog::buildWhenPage() {
    auto* page = new QWidget;
    _whenLayout = columnOf(page);
    auto* heading = new QLabel(QStringLiteral("How often it runs"));
    heading->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 500;")
                               .arg(sheetColor(ThemeColors{}.taskDialog.heading)));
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

// Leaves out the edited task so that it cannot be chosen as the task it follows; a new task has no
// entry yet, so the whole list goes through. The columns follow the chosen category, as on the
// Task tab.
ScheduleInputs TaskDialog::scheduleInputs() const {
    std::vector<Task> others;
    for (const auto& task : _inputs.tasks)
        if (!_inputs.editing || task.id != _inputs.editing->id) others.push_back(task);
    return ScheduleInputs{.watching = !_state.watch.empty(),
                          .recurrence = _state.recurrence,
                          .dependency = _state.dependency,
                          .columns = boardColumns(_state, _inputs),
                          .tasks = std::move(others)};
}

void TaskDialog::refreshWhenPage() {
    // A refresh may come before the Frequency page has been built, when there is no editor to
    // update.
    if (!_schedule) return;
    ScheduleInputs now = scheduleInputs();
    const ScheduleInputs& shown = _schedule->inputs();
    // Compares the fields the editor works from one by one, so a field added to ScheduleInputs has
    // to be added here too, or a change in it alone would not reach the editor. Equal inputs are
    // not set again, which leaves the editor undisturbed by changes elsewhere in the dialog.
    const bool same = shown.watching == now.watching && shown.recurrence == now.recurrence &&
                      shown.dependency == now.dependency && shown.columns == now.columns && shown.tasks == now.tasks;
    if (!same) _schedule->setInputs(std::move(now));
}

// ---- Credentials ----

QWidget* TaskDialog::buildKeysPage() {
    auto* page = new QWidget;
    auto* layout = columnOf(page);
    layout->addWidget(strongLabel(QStringLiteral("Credentials")));
    layout->addSpacing(3);
    layout->addWidget(hint(QStringLiteral("Encrypted by the board. The bot is told the names only, never the values.")));
    layout->addSpacing(12);
    // A layout of its own marks the place of the rows, so refreshKeysPage can swap them without
    // touching the heading above or the button below.
    _keysLayout = new QVBoxLayout;
    _keysLayout->setContentsMargins(0, 0, 0, 0);
    _keysLayout->setSpacing(0);
    layout->addLayout(_keysLayout);
    layout->addSpacing(10);
    auto* add = new QPushButton(QStringLiteral("＋ Add credential"));
    add->setObjectName(QStringLiteral("addCredential"));
    add->setAccessibleName(QStringLiteral("Add credential"));
    add->setProperty("kind", QStringLiteral("outlined"));
    connect(add, &QPushButton::clicked, this, [this] {
        // The fresh row is not marked as stored. Left without a name it is ignored on save; with a
        // name but no value it is sent empty when editing and left out of a new task.
        _state.secretRows.push_back(SecretRow{});
        refreshKeysPage();
        fitCard();
    });
    layout->addWidget(add, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

// Exchanges the whole block of rows for a new one built from the state. On this page that happens
// on adding and removing, not on typing, so the field being typed in keeps its cursor.
void TaskDialog::refreshKeysPage() { replaceIn(_keysLayout, _keyRows, credentialRows()); }

QWidget* TaskDialog::credentialRows() {
    auto* rows = new QWidget;
    auto* layout = columnOf(rows, 8);
    for (std::size_t index = 0; index < _state.secretRows.size(); ++index) {
        // This reference is for building the row. The handlers below capture the index instead,
        // because adding a row can move the vector's elements and leave a reference dangling.
        const SecretRow& secret = _state.secretRows[index];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("credential"));
        auto* across = new QHBoxLayout(row);
        across->setContentsMargins(0, 0, 0, 0);
        across->setSpacing(8);
        auto* name = new QLineEdit(shownText(secret.name));
        name->setObjectName(QStringLiteral("credentialName"));
        name->setPlaceholderText(QStringLiteral("GMAIL_IMAP_APP_PASSWORD"));
        name->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: 12px;").arg(monospaceFamily()));
        connect(name, &QLineEdit::textEdited, this,
                [this, index](const QString& text) { _state.secretRows[index].name = typedText(text); });
        // The value shown is the one typed in this dialog; for a stored secret it starts empty and
        // the hint says that one exists. Leaving it so keeps the stored value when the task is
        // saved.
        auto* value = new SecretField(
            {.text = shownText(secret.value),
             .hint = secret.stored ? QStringLiteral("Stored — type to replace") : QStringLiteral("value"),
             .onChanged = [this, index](const QString& text) { _state.secretRows[index].value = typedText(text); }});
        value->setObjectName(QStringLiteral("credentialValue"));
        auto* remove = removeButton(
            [this, index] {
                // Erasing shifts the later rows down by one, so their captured indexes no longer
                // fit. With rows 0, 1 and 2, removing 0 makes the old row 1 the new row 0, yet its
                // handlers would still write to 1; hence the rebuild right after.
                _state.secretRows.erase(_state.secretRows.begin() + static_cast<std::ptrdiff_t>(index));
                refreshKeysPage();
                fitCard();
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

QWidget* TaskDialog::buildTalkPage() {
    auto* page = new QWidget;
    auto* layout = columnOf(page);
    layout->addWidget(strongLabel(QStringLiteral("Comments")));
    layout->addSpacing(3);
    layout->addWidget(hint(_inputs.editing ? QStringLiteral("Anything you or a bot adds while the task is worked on.")
                                           : QStringLiteral("Written now, and posted with the task when it is added.")));
    layout->addSpacing(12);
    _talkLayout = new QVBoxLayout;
    _talkLayout->setContentsMargins(0, 0, 0, 0);
    _talkLayout->setSpacing(10);
    layout->addLayout(_talkLayout);
    // Keeps one row widget per comment id across refreshes, so a comment being edited is not
    // rebuilt when another one arrives.
    _commentRows = std::make_unique<KeyedRows<TaskCommentRow>>(_talkLayout);
    _noComments = hint(_inputs.editing ? QStringLiteral("No comments yet.") : QStringLiteral("Nothing yet."));
    layout->addWidget(_noComments);
    layout->addSpacing(12);

    auto* bottom = new QWidget;
    auto* across = new QHBoxLayout(bottom);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(8);
    auto* typed = new GrowingText(2, 6);
    _newComment = typed;
    typed->setObjectName(QStringLiteral("newComment"));
    typed->setPlaceholderText(QStringLiteral("Add a comment…"));
    _commentButton = new QPushButton(QStringLiteral("Comment"));
    _commentButton->setObjectName(QStringLiteral("comment"));
    _commentButton->setProperty("kind", QStringLiteral("filled"));
    _commentButton->setEnabled(false);
    // Writes the text to the state on each change, so submitTask can still pick up a comment that
    // was typed but not added. The button follows the trimmed text: blanks alone do not enable it.
    connect(typed, &QPlainTextEdit::textChanged, this, [this] {
        _state.newComment = typedText(_newComment->toPlainText());
        _commentButton->setEnabled(!trimJs(_state.newComment).empty());
    });
    connect(_commentButton, &QPushButton::clicked, this, [this] { addComment(); });
    across->addWidget(typed, 1, Qt::AlignBottom);
    across->addWidget(_commentButton, 0, Qt::AlignBottom);
    layout->addWidget(bottom);
    layout->addStretch(1);
    return page;
}

// Serves both kinds of task: for a new one the text joins the pending list and shows on the
// refresh below, for a stored one it is handed to the board's callback.
void TaskDialog::addComment() {
    const std::string text = trimJs(_state.newComment);
    if (text.empty()) return;
    if (!_inputs.editing) {
        _state.pendingComments.push_back(text);
    } else if (_inputs.onAddComment) {
        // Not waited for: the comment shows once the board's task list brings it.
        _inputs.onAddComment(_inputs.editing->id, text);
    }
    // Clearing the field fires its textChanged handler, which also empties newComment in the state
    // and disables the button. Without this a new task would carry the comment twice, since
    // submitTask adds whatever is still typed.
    _newComment->clear();
    refresh();
}

// Gives both kinds of task the same shape, so the rows need not tell them apart. Pending comments
// are stored as bare text and get ids from their position: the first is "pending-0", the second
// "pending-1". They carry no time.
std::vector<Comment> TaskDialog::shownComments() const {
    if (_inputs.editing) return current().value_or(*_inputs.editing).comments;
    std::vector<Comment> pending;
    for (std::size_t index = 0; index < _state.pendingComments.size(); ++index)
        pending.push_back(Comment{.id = "pending-" + std::to_string(index),
                                  .author = _inputs.userName,
                                  .authorType = AuthorType::user,
                                  .text = _state.pendingComments[index]});
    return pending;
}

// Builds the ids again and compares, which keeps the lookup in step with shownComments. An id that
// is not pending gives none, and the callers then leave the list alone.
std::optional<std::size_t> TaskDialog::pendingIndex(const std::string& id) const {
    for (std::size_t index = 0; index < _state.pendingComments.size(); ++index)
        if (id == "pending-" + std::to_string(index)) return index;
    return std::nullopt;
}

// Copies the comment's present text into commentEdit, from which the row's editor is filled. The
// list is a temporary that lives as long as the loop, so the captured reference is still good
// inside change. An unknown id does nothing.
void TaskDialog::startEdit(const std::string& id) {
    for (const Comment& comment : shownComments())
        if (comment.id == id)
            return change([&comment](TaskDialogState& state) {
                state.editingComment = comment.id;
                state.commentEdit = comment.text;
            });
}

void TaskDialog::finishEdit(bool keep) {
    // Guards against a second call for the same edit, for example a cancel after the edit has
    // already ended.
    if (!_state.editingComment) return;
    // The id is copied before the reset below destroys the string it comes from.
    const std::string id = *_state.editingComment;
    const std::string text = trimJs(_state.commentEdit);
    _state.editingComment.reset();
    // Saving a blank text counts as a cancel: the comment keeps its old words. For a stored task
    // the new text goes to the board, and the row shows the old one until the board's copy has
    // changed.
    if (keep && !text.empty()) {
        if (!_inputs.editing) {
            if (const auto index = pendingIndex(id)) _state.pendingComments[*index] = text;
        } else if (_inputs.onEditComment) {
            _inputs.onEditComment(_inputs.editing->id, id, text);
        }
    }
    refresh();
}

void TaskDialog::deleteComment(const std::string& id) {
    if (!_inputs.editing) {
        if (const auto index = pendingIndex(id))
            _state.pendingComments.erase(_state.pendingComments.begin() + static_cast<std::ptrdiff_t>(*index));
        // Ends the edit along with the deleted comment; positions are used again as ids, so the
        // edit would otherwise pass to the next comment that takes this id.
        if (_state.editingComment == id) _state.editingComment.reset();
        refresh();
        return;
    }
    // Not waited for: the comment goes once the board's task list no longer brings it.
    if (_inputs.onDeleteComment) _inputs.onDeleteComment(_inputs.editing->id, id);
}

void TaskDialog::refreshTalkPage() {
    // Both callbacks below refer to this local list, so they are for use during the show call and
    // must not be kept beyond it.
    const std::vector<Comment> comments = shownComments();
    std::vector<std::string> keys;
    for (const Comment& comment : comments) keys.push_back(comment.id);
    _commentRows->show(
        keys,
        [this, &comments](std::size_t i) {
            // The id is copied because the row's actions outlive this call, unlike the list and
            // its index.
            const std::string id = comments[i].id;
            return new TaskCommentRow(comments[i], _inputs,
                                      TaskCommentRow::Actions{.edit = [this, id] { startEdit(id); },
                                                              .remove = [this, id] { deleteComment(id); },
                                                              .save = [this] { finishEdit(true); },
                                                              .cancel = [this] { finishEdit(false); },
                                                              .typed = [this](std::string text) {
                                                                  _state.commentEdit = std::move(text);
                                                              }});
        },
        [this, &comments](TaskCommentRow& row, std::size_t i) {
            // Goes to rows that already exist, bringing them up to date with the comment now under
            // their id. The comparison with an optional is false when no comment is being edited,
            // so such a refresh closes an open editor.
            row.present(comments[i], _state.editingComment == comments[i].id, _state.commentEdit);
        });
    _noComments->setVisible(comments.empty());
}

// The comment is kept in _shown, against which present later compares to find what changed. Face
// and buttons are settled here from the author's type and are not revisited, so a comment must
// keep that type for the life of its row.
TaskCommentRow::TaskCommentRow(const Comment& comment, const TaskDialogInputs& inputs, Actions actions, QWidget* parent)
    : QWidget(parent), _inputs(inputs), _actions(std::move(actions)), _shown(comment) {
    const ThemeColors colors;
    setObjectName(QStringLiteral("commentRow"));
    setProperty("commentId", shownText(comment.id));
    auto* across = new QHBoxLayout(this);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(9);
    _face = comment.authorType == AuthorType::bot ? botFace(comment.author, _inputs.bots)
                                                  : personFace(_inputs.userAvatar, _inputs.userPhoto);
    across->addWidget(_face, 0, Qt::AlignTop);

    auto* right = new QWidget;
    _column = columnOf(right, 3);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    _author = strongLabel(shownText(comment.author));
    header->addWidget(_author, 0, Qt::AlignBaseline);
    _time = new QLabel;
    _time->setTextFormat(Qt::PlainText);
    _time->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(sheetColor(colors.taskDialog.hint)));
    header->addWidget(_time, 0, Qt::AlignBaseline);
    header->addStretch(1);
    // Only the person's own comments have buttons: the pair for editing and the pair for reading
    // stand side by side, one of them hidden.
    if (comment.authorType == AuthorType::user) {
        _save = linkButton(QStringLiteral("Save"), [this] { _actions.save(); });
        _cancel = linkButton(QStringLiteral("Cancel"), [this] { _actions.cancel(); });
        _edit = linkButton(QStringLiteral("Edit"), [this] { _actions.edit(); });
        _delete = linkButton(QStringLiteral("Delete"), [this] { _actions.remove(); }, true);
        for (QPushButton* button : {_save, _cancel, _edit, _delete}) header->addWidget(button);
    }
    _column->addLayout(header);
    _text = commentText(comment.text, _inputs.bots);
    _column->addWidget(_text);
    across->addWidget(right, 1);
    // Both need the widgets made above, so they come last.
    showTime();
    showButtons();
}

void TaskCommentRow::showTime() {
    // Pending comments have no time yet, and neither an empty time nor one that yields no wording
    // leaves a gap in the header: the label is hidden.
    const QString when = _shown.at.empty() ? QString() : whenSaid(shownText(_shown.at));
    _time->setText(when);
    _time->setVisible(!when.isEmpty());
}

void TaskCommentRow::showButtons() {
    if (!_edit) return;
    // The editor's existence is the mark of editing; there is no separate flag to keep in step.
    // Call this after _editor has been set or cleared.
    _save->setVisible(_editor);
    _cancel->setVisible(_editor);
    _edit->setVisible(!_editor);
    _delete->setVisible(!_editor);
}

// Updates the row in place, touching just what differs. The differences are taken before _shown is
// overwritten, as afterwards there would be nothing to compare with, while showTime reads _shown
// and so has to come after it.
void TaskCommentRow::present(const Comment& comment, bool editing, const std::string& editText) {
    if (comment.author != _shown.author) _author->setText(shownText(comment.author));
    const bool textChanged = comment.text != _shown.text;
    const bool timeChanged = comment.at != _shown.at;
    _shown = comment;
    if (timeChanged) showTime();
    if (editing && !_editor) {
        // The editor takes the text once, when the edit starts; what is typed then is the person's.
        _editor = new GrowingText(2, 8);
        _editor->setObjectName(QStringLiteral("commentEdit"));
        _editor->setPlainText(shownText(editText));
        _editor->moveCursor(QTextCursor::End);
        // Connected after the text is filled in, so the filling is not reported as typing. From
        // here on, changes go to commentEdit in the state, which is what finishEdit saves.
        connect(_editor, &QPlainTextEdit::textChanged, this,
                [this] { _actions.typed(typedText(_editor->toPlainText())); });
        _editor->onSubmit([this] { _actions.save(); });
        // The editor takes the label's place in the column. The label is hidden, not destroyed, so
        // that it can return when the edit ends.
        _column->replaceWidget(_text, _editor);
        _text->hide();
        _editor->show();
        // Focus is asked for once control is back in the event loop, after the click that opened
        // the editor has been dealt with. With the editor as context object, the call is dropped
        // if the editor is gone by then.
        QTimer::singleShot(0, _editor, [editor = _editor] { editor->setFocus(Qt::OtherFocusReason); });
    } else if (!editing && _editor) {
        _column->replaceWidget(_editor, _text);
        // The editor may be the one whose Enter brought us here: it goes once that is over.
        _editor->hide();
        _editor->setParent(nullptr);
        _editor->deleteLater();
        _editor = nullptr;
        _text->show();
    }
    // Has to follow the editor's branch. Saving a pending comment closes the editor and brings new
    // text in one call: the old label first returns to the column, then the fresh one replaces it
    // there. The other way round, the old label would not be in the column to be replaced.
    if (textChanged) {
        auto* fresh = commentText(comment.text, _inputs.bots);
        _column->replaceWidget(_text, fresh);
        _text->hide();
        _text->setParent(nullptr);
        _text->deleteLater();
        _text = fresh;
        // If the text changes on the board during an edit, the new label stays hidden and what the
        // person is typing is left alone.
        _text->setVisible(!_editor);
    }
    // Last, because the choice between the two pairs of buttons depends on whether the editor
    // stands after the steps above.
    showButtons();
}

}  // namespace velka::app
