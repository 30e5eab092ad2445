#pragma once
// The task dialog: adds a task to the board or edits one over five tabs (Task, Requirements,
// Frequency, Credentials, Comments) and closes with what "Save" made of them. It writes
// nothing itself, except a stored task's comments, which go through its callbacks at once.
// It asks the board for the command lines' models, the watchers and the machines when it
// opens and, while editing, follows the board's copy of the task.

#include "components/keyed_rows.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/task_dialog_state.hpp"
#include "schedule/schedule_fields.hpp"
#include "state/scope.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;
class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace velka::app {

class DialogFrame;
class GrowingText;
class Pick;

// One comment's row on the Comments tab, kept while its comment stays: its author, time and
// text change in place, and the editor of a comment being edited keeps what is typed in it and
// its caret whatever the board does meanwhile.
class TaskCommentRow final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> edit;
        std::function<void()> remove;
        std::function<void()> save;
        std::function<void()> cancel;
        std::function<void(std::string)> typed;
    };
    TaskCommentRow(const Comment& comment, const TaskDialogInputs& inputs, Actions actions, QWidget* parent = nullptr);

    // Shows the comment, read or being edited; `editText` fills an editor that opens now.
    void present(const Comment& comment, bool editing, const std::string& editText);
    // The editor while the comment is being edited, else none.
    GrowingText* editor() const { return _editor; }

private:
    void showTime();
    void showButtons();

    const TaskDialogInputs& _inputs;
    Actions _actions;
    Comment _shown;
    QWidget* _face = nullptr;
    QVBoxLayout* _column = nullptr;
    QLabel* _author = nullptr;
    QLabel* _time = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _edit = nullptr;
    QPushButton* _delete = nullptr;
    QWidget* _text = nullptr;
    GrowingText* _editor = nullptr;
};

// Opens the task dialog over the window of `context`; the future settles with what "Save"
// made, or with nothing when the dialog was closed without saving.
QFuture<std::optional<TaskDialogResult>> showTaskDialog(QWidget* context, TaskDialogInputs inputs);

// The body of the dialog's frame: the tab strip and the current tab.
class TaskDialog final : public QWidget {
    Q_OBJECT

public:
    TaskDialog(TaskDialogInputs inputs, DialogHandle<TaskDialogResult> handle, QWidget* parent = nullptr);

    // The frame the dialog shows itself in, with this as its body.
    DialogFrame* makeFrame(QWidget* parent);
    // The dialog inside a frame or route, or none.
    static TaskDialog* in(QWidget* widget);

    const TaskDialogState& state() const { return _state; }
    const TaskDialogInputs& inputs() const { return _inputs; }
    DialogFrame* frame() const { return _frame; }
    QLineEdit* titleField() const { return _title; }
    QPlainTextEdit* requirementsField() const { return _requirements; }
    QPlainTextEdit* newCommentField() const { return _newComment; }
    QPushButton* commentButton() const { return _commentButton; }
    // The comment rows, in the order shown.
    std::vector<TaskCommentRow*> commentRows() const { return _commentRows->rows(); }
    ScheduleFields* scheduleFields() const { return _schedule; }
    // The tab's label in the strip.
    QPushButton* tabButton(TaskTab tab) const;
    // Whether the lists the dialog asks for have come (or failed).
    bool listsLoaded() const { return _listsLoaded; }

    void showTab(TaskTab tab);
    // "Save": the checks, then the dialog closes with its result.
    void save();
    // The lists' answers, applied while the dialog is open.
    void takeLists(const std::vector<Json>& clis, std::vector<Json> watchers, std::vector<Json> machines);

private:
    // Changes the state and shows it again.
    void change(const std::function<void(TaskDialogState&)>& edit);
    void refresh();
    void fitCard();
    // The edited task as the board holds it now; none for a new task.
    std::optional<Task> current() const;

    // The tabs (task_dialog_tabs.cpp).
    QWidget* buildTaskPage();
    QWidget* buildWorkPage();
    QWidget* buildWhenPage();
    QWidget* buildKeysPage();
    QWidget* buildTalkPage();
    QWidget* taskFields();
    QWidget* failureBox();
    ScheduleInputs scheduleInputs() const;
    QWidget* credentialRows();
    // The comments the Comments tab lists: the pending ones of a new task, else the board's.
    std::vector<Comment> shownComments() const;
    std::optional<std::size_t> pendingIndex(const std::string& id) const;
    void startEdit(const std::string& id);
    // Ends the comment's edit, saving the typed text when `keep` and it is not blank.
    void finishEdit(bool keep);
    void deleteComment(const std::string& id);
    void refreshTaskPage();
    void refreshWhenPage();
    void refreshKeysPage();
    void refreshTalkPage();
    void addComment();
    // Puts `fresh` where `old` stood in the layout and lets the old go.
    static void replaceIn(QVBoxLayout* layout, QPointer<QWidget>& old, QWidget* fresh);

    TaskDialogInputs _inputs;
    DialogHandle<TaskDialogResult> _handle;
    TaskDialogState _state;
    // The task's title as it was when the dialog opened.
    QString _openedTitle;
    QPointer<DialogFrame> _frame;
    Subscription _tasksWatch;
    bool _listsLoaded = false;

    std::map<TaskTab, QPushButton*> _tabs;
    std::map<TaskTab, QWidget*> _pages;
    QStackedLayout* _stack = nullptr;
    QLineEdit* _title = nullptr;
    QPlainTextEdit* _requirements = nullptr;
    QCheckBox* _testing = nullptr;
    QPlainTextEdit* _newComment = nullptr;
    QPushButton* _commentButton = nullptr;
    QVBoxLayout* _taskLayout = nullptr;
    QVBoxLayout* _fieldsLayout = nullptr;
    QVBoxLayout* _whenLayout = nullptr;
    QVBoxLayout* _keysLayout = nullptr;
    QVBoxLayout* _talkLayout = nullptr;
    Pick* _category = nullptr;
    Pick* _assignee = nullptr;
    Pick* _model = nullptr;
    Pick* _machine = nullptr;
    Pick* _status = nullptr;
    Pick* _watcher = nullptr;
    QLabel* _watcherHint = nullptr;
    QWidget* _failure = nullptr;
    QPointer<ScheduleFields> _schedule;
    QPointer<QWidget> _keyRows;
    std::unique_ptr<KeyedRows<TaskCommentRow>> _commentRows;
    QLabel* _noComments = nullptr;
};

}  // namespace velka::app
