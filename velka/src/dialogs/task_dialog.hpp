#pragma once
// The task dialog: adds a task to the board or edits one over five tabs (Task, Requirements,
// Frequency, Credentials, Comments) and closes with what "Save" made of them. It writes
// nothing itself, except a stored task's comments, which go through its callbacks at once.
// It asks the board for the command lines' models, the watchers and the machines when it
// opens and, while editing, follows the board's copy of the task.

#include "dialogs/dialog_frame.hpp"
#include "dialogs/task_dialog_pages.hpp"
#include "dialogs/task_dialog_state.hpp"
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
class QStackedLayout;

namespace velka::app {

class DialogFrame;
class ScheduleFields;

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
    QLineEdit* titleField() const { return _pages->titleField(); }
    QPlainTextEdit* requirementsField() const { return _pages->requirementsField(); }
    QPlainTextEdit* newCommentField() const { return _pages->newCommentField(); }
    QPushButton* commentButton() const { return _pages->commentButton(); }
    // The comment rows, in the order shown.
    std::vector<TaskCommentRow*> commentRows() const { return _pages->commentRows(); }
    ScheduleFields* scheduleFields() const { return _pages->scheduleFields(); }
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

    TaskDialogInputs _inputs;
    DialogHandle<TaskDialogResult> _handle;
    TaskDialogState _state;
    // The task's title as it was when the dialog opened.
    QString _openedTitle;
    QPointer<DialogFrame> _frame;
    Subscription _tasksWatch;
    bool _listsLoaded = false;

    std::map<TaskTab, QPushButton*> _tabs;
    // The tabs' pages, over `_state`: made after it, gone with the dialog.
    TaskDialogPages* _pages = nullptr;
    QStackedLayout* _stack = nullptr;
};

}  // namespace velka::app
