#pragma once
// One comment's row on the task dialog's Comments tab.

#include "dialogs/task_dialog_state.hpp"
#include "model/types.hpp"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velka::app {

class GrowingText;

// A comment's row, kept while its comment stays: its author, time and text change in place,
// and the editor of a comment being edited keeps what is typed in it and its caret whatever the
// board does meanwhile.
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

}  // namespace velka::app
