#include "dialogs/asking_scroll.hpp"

#include <QEvent>

namespace velka::app {

AskingScroll::AskingScroll(Measure measure, QWidget* parent) : QScrollArea(parent), _measure(measure) {}

QSize AskingScroll::sizeHint() const {
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    QSize wanted = content->sizeHint();
    switch (_measure) {
    case Measure::hint:
        break;
    case Measure::atLeastMinimum:
        wanted = wanted.expandedTo(content->minimumSize());
        break;
    case Measure::atWidth:
        if (content->hasHeightForWidth())
            wanted.setHeight(content->heightForWidth(viewport()->width() > 0 ? viewport()->width() : wanted.width()));
        break;
    }
    return wanted + QSize(0, 2 * frameWidth());
}

void AskingScroll::setAskingWidget(QWidget* content) {
    setWidget(content);
    content->installEventFilter(this);
}

bool AskingScroll::eventFilter(QObject* watched, QEvent* event) {
    // Only a new wish counts: a content that merely settles at a new width (a scroll bar come
    // or gone) would otherwise ask again and again.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        const QSize wanted = widget()->sizeHint();
        if (wanted != _wanted) {
            _wanted = wanted;
            updateGeometry();
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void AskingScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The content's height was asked at another width (before the card had its own, the text
    // wrapped at a guess): asked again at this one, the view is no taller than its content.
    if (_measure == Measure::atWidth && viewport()->width() != _askedAt) {
        _askedAt = viewport()->width();
        updateGeometry();
    }
}

}  // namespace velka::app
