#include "dialogs/form_body.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QVBoxLayout>

namespace velka::app {

FormBody::FormBody(int innerWidth, QWidget* parent)
    : QWidget(parent), _column(new QVBoxLayout(this)), _innerWidth(innerWidth) {
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

QSize FormBody::sizeHint() const {
    const QSize laidOut = QWidget::sizeHint();
    if (!_column->hasHeightForWidth()) return laidOut;
    const int width = isVisible() && this->width() > 0 ? this->width() : _innerWidth;
    return {laidOut.width(), _column->totalHeightForWidth(width)};
}

bool FormBody::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Inside a scroll view the body is in no layout: what its fields need once they are styled
    // reaches the card only through the scroll view.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
            if (auto* scroll = qobject_cast<QAbstractScrollArea*>(above)) {
                scroll->updateGeometry();
                break;
            }
        }
    }
    return handled;
}

}  // namespace velka::app
