#pragma once
// The task dialog's five tabs: each a column of fields over the dialog's state. The parts
// whose choices depend on other choices are shown again whenever the dialog says its state
// changed; the text fields stay, so what is typed keeps its place and its caret. The pages
// change the state as the person edits and tell the dialog; they know nothing of the board.

#include "components/keyed_rows.hpp"
#include "dialogs/task_dialog_comment.hpp"
#include "dialogs/task_dialog_state.hpp"
#include "schedule/schedule_fields.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace velka::app {

class Pick;

class TaskDialogPages final : public QObject {
public:
    // What the pages tell the dialog, and ask of it.
    struct Dialog {
        // The person changed the state: the dialog shows it again.
        std::function<void()> changed;
        // "Save", as Enter in the task's name asks.
        std::function<void()> save;
        // A page grew or shrank: the card fits it.
        std::function<void()> resized;
        // The edited task as the board holds it now; none for a new task.
        std::function<std::optional<Task>()> current;
    };

    // `state` and `inputs` are the dialog's, and outlive the pages.
    TaskDialogPages(TaskDialogState& state, const TaskDialogInputs& inputs, Dialog dialog, QObject* parent = nullptr);
    ~TaskDialogPages() override;

    QWidget* page(TaskTab tab) const;
    // Shows the state again on the views that follow it: the drop-downs, the failure, the
    // schedule and the comments. The credential rows keep their own fields.
    void show();
    // Makes the credential rows again from the state.
    void showCredentials();

    QLineEdit* titleField() const { return _title; }
    QPlainTextEdit* requirementsField() const { return _requirements; }
    QPlainTextEdit* newCommentField() const { return _newComment; }
    QPushButton* commentButton() const { return _commentButton; }
    // The comment rows, in the order shown.
    std::vector<TaskCommentRow*> commentRows() const { return _commentRows->rows(); }
    ScheduleFields* scheduleFields() const { return _schedule; }

private:
    // Changes the state and tells the dialog.
    void change(const std::function<void(TaskDialogState&)>& edit);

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
    void showTaskPage();
    void showWhenPage();
    void showTalkPage();
    void addComment();
    // Puts `fresh` where `old` stood in the layout and lets the old go.
    static void replaceIn(QVBoxLayout* layout, QPointer<QWidget>& old, QWidget* fresh);

    TaskDialogState& _state;
    const TaskDialogInputs& _inputs;
    Dialog _dialog;

    std::map<TaskTab, QPointer<QWidget>> _pages;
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
