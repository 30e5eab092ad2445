/*
 * Shows one comment as a row of face, author, time and text, and swaps the text for an editor
 * while the comment is being edited. The row changes no comment itself: its buttons and editor
 * call the given actions, and present() is then told what to show. present() compares the comment
 * with _shown to update only what differs. Whether _editor is set is the row's record of being in
 * edit mode, and showButtons goes by it.
 */
#include "dialogs/task_dialog_comment.hpp"

#include "components/layouts.hpp"
#include "dialogs/growing_text.hpp"
#include "dialogs/task_dialog_faces.hpp"
#include "fields/fields.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velka::app {

namespace {

// The author is the board's: shown as written.
QLabel* authorLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600;"));
    return label;
}

}  // namespace

TaskCommentRow::TaskCommentRow(const Comment& comment, const TaskDialogInputs& inputs, Actions actions, QWidget* parent)
    : QWidget(parent), _inputs(inputs), _actions(std::move(actions)), _shown(comment) {
    const ThemeColors& colors = themeColors();
    setObjectName(QStringLiteral("commentRow"));
    setProperty("commentId", QString::fromStdString(comment.id));
    auto* across = rowIn(this, 9);
    _face = comment.authorType == AuthorType::bot ? botFace(comment.author, _inputs.bots)
                                                  : personFace(_inputs.userAvatar, _inputs.userPhoto);
    across->addWidget(_face, 0, Qt::AlignTop);

    auto* right = new QWidget;
    _column = columnIn(right, 3);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    _author = authorLabel(QString::fromStdString(comment.author));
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
    showTime();
    showButtons();
}

void TaskCommentRow::showTime() {
    // A comment with no time, or one whenSaid has no words for, hides the label instead of leaving
    // an empty one in the header.
    const QString when = _shown.at.empty() ? QString() : whenSaid(QString::fromStdString(_shown.at));
    _time->setText(when);
    _time->setVisible(!when.isEmpty());
}

void TaskCommentRow::showButtons() {
    // The four buttons are made together or not at all, so _edit answers for them all.
    if (!_edit) return;
    _save->setVisible(_editor);
    _cancel->setVisible(_editor);
    _edit->setVisible(!_editor);
    _delete->setVisible(!_editor);
}

void TaskCommentRow::present(const Comment& comment, bool editing, const std::string& editText) {
    if (comment.author != _shown.author) _author->setText(QString::fromStdString(comment.author));
    // Both differences are taken before _shown is overwritten; showTime then reads the new time
    // from it.
    const bool textChanged = comment.text != _shown.text;
    const bool timeChanged = comment.at != _shown.at;
    _shown = comment;
    if (timeChanged) showTime();
    if (editing && !_editor) {
        // The editor takes the text once, when the edit starts; what is typed then is the person's.
        _editor = new GrowingText(2, 8);
        _editor->setObjectName(QStringLiteral("commentEdit"));
        _editor->setPlainText(QString::fromStdString(editText));
        _editor->moveCursor(QTextCursor::End);
        // Connected after the first text is set, so that filling the editor is not reported as
        // typing.
        connect(_editor, &QPlainTextEdit::textChanged, this,
                [this] { _actions.typed(_editor->toPlainText().toStdString()); });
        _editor->onSubmit([this] { _actions.save(); });
        // The text label only leaves the layout and is hidden, not deleted: it goes back into the
        // same place when the edit ends.
        _column->replaceWidget(_text, _editor);
        _text->hide();
        _editor->show();
        // The focus waits for the next turn of the event loop. With the editor as the timer's
        // context, nothing runs if the editor is deleted before then.
        QTimer::singleShot(0, _editor, [editor = _editor] { editor->setFocus(Qt::OtherFocusReason); });
    } else if (!editing && _editor) {
        _column->replaceWidget(_editor, _text);
        // The editor may be the one whose Enter brought us here: it goes once that is over.
        _editor->hide();
        _editor->setParent(nullptr);
        _editor->deleteLater();
        // Cleared before the steps below, which read _editor to decide whether the text and which
        // buttons are visible.
        _editor = nullptr;
        _text->show();
    }
    // Comes after the editor swap, so that when an edit has just ended the old label is back in
    // the column and can be replaced there. While an editor is open the new text stays hidden, and
    // what is being typed is not touched.
    if (textChanged) {
        auto* fresh = commentText(comment.text, _inputs.bots);
        _column->replaceWidget(_text, fresh);
        _text->hide();
        _text->setParent(nullptr);
        _text->deleteLater();
        _text = fresh;
        _text->setVisible(!_editor);
    }
    showButtons();
}

}  // namespace velka::app
