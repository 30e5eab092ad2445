#include "components/zoomed_panel.hpp"

#include "components/layouts.hpp"
#include "components/zoom_looks.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QApplication>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velka::app {

ZoomedPanel::ZoomedPanel(double zoom, QWidget* child, QWidget* parent) : QWidget(parent), _zoom(zoom), _child(child) {
    // The child fills the panel; widgets draw within their own rectangle, so it is clipped too.
    // Between them stands the layer that carries the zoomed fonts and style sheet, so the
    // child keeps any sheet of its own.
    auto* layout = columnIn(this);
    _scaled = new QWidget(this);
    _scaled->setObjectName(QStringLiteral("zoomed"));
    layout->addWidget(_scaled);
    auto* inner = columnIn(_scaled);
    if (_child) inner->addWidget(_child);
    applyFont();
    // Views built before they were put in the panel measured themselves at no zoom.
    if (_zoom != 1.0) announceZoom();
}

void ZoomedPanel::announceZoom() {
    if (!_child) return;
    QEvent changed(zoomChangeEvent());
    QCoreApplication::sendEvent(_child, &changed);
    for (auto* widget : _child->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &changed);
    _child->update();
}

void ZoomedPanel::setZoom(double zoom) {
    if (zoom == _zoom) return;
    _zoom = zoom;
    applyFont();
    announceZoom();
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
    if (_zoom == 1.0) {
        // A font with nothing set gives the child back the font around it, and no sheet the
        // application's own.
        _scaled->setFont(QFont());
        _scaled->setStyleSheet(QString());
        return;
    }
    QFont scaled = font();
    if (scaled.pixelSize() > 0) scaled.setPixelSize(qRound(scaled.pixelSize() * _zoom));
    else scaled.setPointSizeF(scaled.pointSizeF() * _zoom);
    _scaled->setFont(scaled);
    // The application's style sheet sizes text and spacing in pixels, and a sheet wins over a
    // widget's font: the same sheet at the zoom, nearer the child, wins over it in turn.
    const QString sheet = qApp ? qApp->styleSheet() : QString();
    _scaled->setStyleSheet(sheet.isEmpty() ? QString() : zoomedSheet(sheet, _zoom));
}

}  // namespace velka::app
