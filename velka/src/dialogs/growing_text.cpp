#include "dialogs/growing_text.hpp"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>

#include <algorithm>

namespace velka::app {

GrowingText::GrowingText(int leastLines, int mostLines, QWidget* parent)
    : QPlainTextEdit(parent), _least(leastLines), _most(std::max(leastLines, mostLines)) {
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
    fit();
}

int GrowingText::heightFor(int lines) const {
    const QMargins margins = contentsMargins();
    const int frame = 2 * frameWidth();
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom() + frame +
           static_cast<int>(2 * document()->documentMargin());
}

void GrowingText::fit() {
    // Lines as laid out at the current width: a long paragraph counts as the lines it wraps to.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    const int shown = std::clamp(lines, _least, _most);
    const int height = heightFor(shown);
    if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

void GrowingText::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && _submit && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        _submit();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void GrowingText::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

void GrowingText::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fit();
}

}  // namespace velka::app
