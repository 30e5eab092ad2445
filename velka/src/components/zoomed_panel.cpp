#include "components/zoomed_panel.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QVBoxLayout>

namespace velka::app {

ZoomedPanel::ZoomedPanel(double zoom, QWidget* child, QWidget* parent) : QWidget(parent), _zoom(zoom), _child(child) {
    // The child fills the panel; widgets draw within their own rectangle, so it is clipped too.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_child) layout->addWidget(_child);
    applyFont();
}

void ZoomedPanel::setZoom(double zoom) {
    if (zoom == _zoom) return;
    _zoom = zoom;
    applyFont();
    if (!_child) return;
    QEvent changed(zoomChangeEvent());
    QCoreApplication::sendEvent(_child, &changed);
    for (auto* widget : _child->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &changed);
    _child->update();
}

QEvent::Type ZoomedPanel::zoomChangeEvent() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

QSizeF ZoomedPanel::logicalSize() const { return QSizeF(width() / _zoom, height() / _zoom); }

double ZoomedPanel::zoomOf(const QWidget* widget) {
    for (auto* at = widget; at; at = at->parentWidget())
        if (auto* panel = qobject_cast<const ZoomedPanel*>(at)) return panel->zoom();
    return 1.0;
}

void ZoomedPanel::changeEvent(QEvent* event) {
    // The panel's own font comes from around it; the child's is that font at the zoom.
    if (event->type() == QEvent::FontChange) applyFont();
    QWidget::changeEvent(event);
}

void ZoomedPanel::applyFont() {
    if (!_child) return;
    if (_zoom == 1.0) {
        // A font with nothing set gives the child back the font around it.
        _child->setFont(QFont());
        return;
    }
    QFont scaled = font();
    if (scaled.pixelSize() > 0) scaled.setPixelSize(qRound(scaled.pixelSize() * _zoom));
    else scaled.setPointSizeF(scaled.pointSizeF() * _zoom);
    _child->setFont(scaled);
}

}  // namespace velka::app
