// The task dialog's five tabs: each a column of fields over the dialog's state. The parts
// whose choices depend on other choices are built again whenever the state changes; the text
// fields stay, so what is typed keeps its place and its cursor.
#include "dialogs/task_dialog.hpp"

#include "base/text.hpp"
#include "dialogs/fields.hpp"
#include "dialogs/growing_text.hpp"
#include "dialogs/task_dialog_faces.hpp"
#include "components/schedule_fields.hpp"
#include "model/recurrence.hpp"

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
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600;"));
    return label;
}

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
    connect(_title, &QLineEdit::textEdited, this, [this](const QString& text) { _state.title = typedText(text); });
    connect(_title, &QLineEdit::returnPressed, this, [this] { save(); });
    _taskLayout->addWidget(labelled({.label = QStringLiteral("Task name"), .child = _title}));
    return page;
}

void TaskDialog::refreshTaskPage() { replaceIn(_taskLayout, _taskFields, taskFields()); }

QWidget* TaskDialog::taskFields() {
    auto* fields = new QWidget;
    auto* layout = columnOf(fields, 12);
    const auto board = boardColumns(_state, _inputs);

    auto* category = pickOf("category", _state.categoryId, categoryChoices(_state, _inputs), [this](std::string id) {
        _state = chooseCategory(std::move(_state), id, _inputs);
        refresh();
    });
    auto* assignTo = pickOf(
        "assignee", _state.botId, assigneeChoices(_state, _inputs),
        [this](std::string id) { change([&id](TaskDialogState& state) { state.botId = id; }); },
        assigneeEnabled(_state, _inputs));
    layout->addWidget(new FieldRow({labelled({.label = QStringLiteral("Category"), .child = category}),
                                    labelled({.label = QStringLiteral("Assign to"), .child = assignTo})}));

    auto* model = pickOf(
        "model", _state.model, modelChoices(_state, _inputs),
        [this](std::string id) { change([&id](TaskDialogState& state) { state.model = id; }); },
        modelEnabled(_state, _inputs));
    auto* machine = pickOf("machine", _state.machineId, machineChoices(_state, _inputs), [this](std::string id) {
        change([&id](TaskDialogState& state) { state.machineId = id; });
    });
    auto* status = pickOf("status", _state.columnId, statusChoices(_state, _inputs, board), [this](std::string id) {
        _state = chooseStatus(std::move(_state), id);
        refresh();
    });
    layout->addWidget(new FieldRow({labelled({.label = QStringLiteral("Model"), .child = model}),
                                    labelled({.label = QStringLiteral("Machine"), .child = machine}),
                                    labelled({.label = QStringLiteral("Status"), .child = status})}));

    auto* watcher = pickOf("watcher", _state.watch, watcherChoices(_state), [this](std::string id) {
        change([&id](TaskDialogState& state) { state.watch = id; });
    });
    const QString watcherHint =
        _state.watch.empty() ? QString()
                             : QStringLiteral("Runs while In progress, until it is stopped or moved out. Its schedule, "
                                              "if it has one, says when it switches on and off.");
    layout->addWidget(new FieldRow(
        {labelled({.label = QStringLiteral("Watcher"), .child = watcher, .hint = watcherHint}), new QWidget}));

    if (_state.failed) layout->addWidget(failureBox());
    return fields;
}

QWidget* TaskDialog::failureBox() {
    const TaskDialogColors colors = ThemeColors{}.taskDialog;
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("failure"));
    box->setStyleSheet(QStringLiteral("QFrame#failure { background: %1; border: 1px solid %2; border-radius: 7px; }")
                           .arg(sheetColor(colors.failedFill), sheetColor(colors.failedBorder)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(11, 9, 11, 9);
    row->setSpacing(10);
    const std::string error = _inputs.editing ? trimJs(current().value_or(*_inputs.editing).error) : std::string();
    const QString said = error.empty() ? QStringLiteral("The last run did not finish.") : shownText(error).toHtmlEscaped();
    auto* line = new QLabel(QStringLiteral("<span style=\"font-weight: 600\">Failed. </span>%1").arg(said));
    line->setObjectName(QStringLiteral("failureText"));
    line->setTextFormat(Qt::RichText);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent; border: none;")
                            .arg(sheetColor(colors.failedText)));
    row->addWidget(line, 1);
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
    requirements->setPlainText(shownText(_state.requirements));
    connect(requirements, &QPlainTextEdit::textChanged, this,
            [this] { _state.requirements = typedText(_requirements->toPlainText()); });
    layout->addWidget(labelled({.label = QStringLiteral("Requirements"), .child = requirements}));
    layout->addSpacing(12);

    auto* row = new TapRow([this] { _testing->setChecked(!_testing->isChecked()); });
    row->setObjectName(QStringLiteral("testingRow"));
    auto* across = new QHBoxLayout(row);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(4);
    _testing = new QCheckBox;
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
    if (!_schedule) return;
    ScheduleInputs now = scheduleInputs();
    const ScheduleInputs& shown = _schedule->inputs();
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
        _state.secretRows.push_back(SecretRow{});
        refreshKeysPage();
        fitCard();
    });
    layout->addWidget(add, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

void TaskDialog::refreshKeysPage() { replaceIn(_keysLayout, _keyRows, credentialRows()); }

QWidget* TaskDialog::credentialRows() {
    auto* rows = new QWidget;
    auto* layout = columnOf(rows, 8);
    for (std::size_t index = 0; index < _state.secretRows.size(); ++index) {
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
        auto* value = new SecretField(
            {.text = shownText(secret.value),
             .hint = secret.stored ? QStringLiteral("Stored — type to replace") : QStringLiteral("value"),
             .onChanged = [this, index](const QString& text) { _state.secretRows[index].value = typedText(text); }});
        value->setObjectName(QStringLiteral("credentialValue"));
        auto* remove = removeButton(
            [this, index] {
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
    _talkLayout->setSpacing(0);
    layout->addLayout(_talkLayout);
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

void TaskDialog::addComment() {
    const std::string text = trimJs(_state.newComment);
    if (text.empty()) return;
    if (!_inputs.editing) {
        _state.pendingComments.push_back(text);
    } else if (_inputs.onAddComment) {
        // Not waited for: the comment shows once the board's task list brings it.
        _inputs.onAddComment(_inputs.editing->id, text);
    }
    _newComment->clear();
    refresh();
}

void TaskDialog::refreshTalkPage() { replaceIn(_talkLayout, _talkRows, commentRows()); }

QWidget* TaskDialog::commentRows() {
    auto* rows = new QWidget;
    auto* layout = columnOf(rows, 10);
    if (!_inputs.editing) {
        for (std::size_t index = 0; index < _state.pendingComments.size(); ++index) {
            Comment comment{.id = "pending-" + std::to_string(index),
                            .author = _inputs.userName,
                            .authorType = AuthorType::user,
                            .text = _state.pendingComments[index]};
            layout->addWidget(commentRow(
                comment,
                [this, index](std::string text) {
                    if (index < _state.pendingComments.size()) _state.pendingComments[index] = std::move(text);
                },
                [this, index] {
                    if (index < _state.pendingComments.size())
                        _state.pendingComments.erase(_state.pendingComments.begin() + static_cast<std::ptrdiff_t>(index));
                    refresh();
                }));
        }
        if (_state.pendingComments.empty()) layout->addWidget(hint(QStringLiteral("Nothing yet.")));
        return rows;
    }
    const Task task = current().value_or(*_inputs.editing);
    for (const auto& comment : task.comments) {
        layout->addWidget(commentRow(
            comment,
            [this, taskId = task.id, commentId = comment.id](std::string text) {
                if (_inputs.onEditComment) _inputs.onEditComment(taskId, commentId, std::move(text));
            },
            [this, taskId = task.id, commentId = comment.id] {
                if (_inputs.onDeleteComment) _inputs.onDeleteComment(taskId, commentId);
            }));
    }
    if (task.comments.empty()) layout->addWidget(hint(QStringLiteral("No comments yet.")));
    return rows;
}

QWidget* TaskDialog::commentRow(const Comment& comment, std::function<void(std::string)> onSave,
                                std::function<void()> onDelete) {
    const ThemeColors colors;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("commentRow"));
    row->setProperty("commentId", shownText(comment.id));
    auto* across = new QHBoxLayout(row);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(9);
    if (comment.authorType == AuthorType::bot) across->addWidget(botFace(comment.author, _inputs.bots), 0, Qt::AlignTop);
    else across->addWidget(personFace(_inputs.userAvatar, _inputs.userPhoto), 0, Qt::AlignTop);

    auto* right = new QWidget;
    auto* column = columnOf(right, 3);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(strongLabel(shownText(comment.author)), 0, Qt::AlignBaseline);
    const QString when = comment.at.empty() ? QString() : whenSaid(shownText(comment.at));
    if (!when.isEmpty()) {
        auto* time = new QLabel(when);
        time->setTextFormat(Qt::PlainText);
        time->setStyleSheet(
            QStringLiteral("color: %1; font-size: 10px;").arg(sheetColor(colors.taskDialog.hint)));
        header->addWidget(time, 0, Qt::AlignBaseline);
    }
    header->addStretch(1);
    const bool editing = _state.editingComment == comment.id;
    if (comment.authorType == AuthorType::user) {
        if (editing) {
            header->addWidget(linkButton(QStringLiteral("Save"), [this, onSave] {
                const std::string text = trimJs(_state.commentEdit);
                _state.editingComment.reset();
                if (!text.empty()) onSave(text);
                refresh();
            }));
            header->addWidget(linkButton(QStringLiteral("Cancel"), [this] {
                change([](TaskDialogState& state) { state.editingComment.reset(); });
            }));
        } else {
            header->addWidget(linkButton(QStringLiteral("Edit"), [this, id = comment.id, text = comment.text] {
                change([&id, &text](TaskDialogState& state) {
                    state.editingComment = id;
                    state.commentEdit = text;
                });
            }));
            header->addWidget(linkButton(QStringLiteral("Delete"), [onDelete] { onDelete(); }, true));
        }
    }
    column->addLayout(header);

    if (editing) {
        auto* edit = new GrowingText(2, 8);
        edit->setObjectName(QStringLiteral("commentEdit"));
        edit->setPlainText(shownText(_state.commentEdit));
        edit->moveCursor(QTextCursor::End);
        connect(edit, &QPlainTextEdit::textChanged, this,
                [this, edit] { _state.commentEdit = typedText(edit->toPlainText()); });
        edit->onSubmit([this, onSave] {
            const std::string text = trimJs(_state.commentEdit);
            _state.editingComment.reset();
            if (!text.empty()) onSave(text);
            refresh();
        });
        column->addWidget(edit);
        QTimer::singleShot(0, edit, [edit] { edit->setFocus(Qt::OtherFocusReason); });
    } else {
        column->addWidget(commentText(comment.text, _inputs.bots));
    }
    across->addWidget(right, 1);
    return row;
}

}  // namespace velka::app
