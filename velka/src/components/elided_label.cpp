#include "components/elided_label.hpp"

#include <QPainter>
#include <QStyle>

namespace velka::app {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // A title comes from the board: shown as written, on one line.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const {
    // Only a line's first lines matter, and a board's text may be long: the cut costs what
    // the width holds, not the whole text.
    const QString line = text().section(QLatin1Char('\n'), 0, 0);
    const int room = std::max(0, contentsRect().width());
    return fontMetrics().elidedText(line.left(room * 2 + 16), Qt::ElideRight, room);
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + contentsMargins().left() + contentsMargins().right(),
            whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

}  // namespace velka::app
