/*
 * Paints a square avatar from a picture held in a data URL, or as a head and shoulders.
 * setPerson() decodes the picture once, and paintEvent() chooses by whether the kept image is
 * null, so data that fails to decode ends in the figure. The widget's fixed side is its size in
 * panel units times the zoom, taken again in event().
 */
#include "components/you_avatar.hpp"

#include "components/data_url.hpp"
#include "components/zoomed_panel.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velka::app {

YouAvatar::YouAvatar(std::string kind, std::string data, double size, QWidget* parent)
    : QWidget(parent), _size(size) {
    installViewAccessibility();
    setObjectName(QStringLiteral("youAvatar"));
    setAccessibleName(QStringLiteral("You"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setPerson(std::move(kind), std::move(data));
}

void YouAvatar::setPerson(std::string kind, std::string data) {
    _kind = std::move(kind);
    _data = std::move(data);
    // Starts null, so changing to another kind or to unreadable data also drops the previous
    // photo.
    QImage photo;
    if (_kind == "photo" && !_data.empty())
        if (const auto bytes = decodeDataUrl(_data)) photo.loadFromData(*bytes);
    _photo = photo;
    update();
}

QSize YouAvatar::sizeHint() const {
    // Rounded to whole pixels: 28 at a zoom of 1.1 is 30.8, so 31.
    const int side = int(std::lround(_size * ZoomedPanel::zoomOf(this)));
    return {side, side};
}

bool YouAvatar::event(QEvent* event) {
    // A new parent can mean a different nearest panel, and so a different zoom.
    if (event->type() == ZoomedPanel::zoomChangeEvent() || event->type() == QEvent::ParentChange) {
        setFixedSize(sizeHint());
        update();
    } else if (event->type() == QEvent::Polish) {
        setFixedSize(sizeHint());
    }
    return QWidget::event(event);
}

void YouAvatar::paintEvent(QPaintEvent*) {
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double side = std::min(width(), height());
    // Turns the radius from units into pixels: size 28 shown at 56 pixels gives 9 * 56 / 28 = 18.
    const double corner = radius() * side / _size;
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, side, side), corner, corner);
    painter.setClipPath(square);
    if (!_photo.isNull()) {
        // The photo covers the square, its middle kept, on white for pictures with holes.
        painter.fillRect(QRectF(0, 0, side, side), colors.photoBacking);
        // A 400 x 200 photo on a side of 40 becomes 80 x 40 and is drawn from x = -20, the clip
        // hiding 20 at each end.
        const QSizeF covered = QSizeF(_photo.size()).scaled(side, side, Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF((side - covered.width()) / 2, (side - covered.height()) / 2, covered.width(), covered.height()),
                          _photo);
        return;
    }
    painter.fillPath(square, colors.personTile);
    paintFigure(painter, side);
}

void YouAvatar::paintFigure(QPainter& painter, double side) const {
    const ThemeColors& colors = themeColors();
    const double w = side;
    const double h = side;
    // Pixels per unit; the figure's measures below are in units.
    const double k = w / _size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.personFigure);
    painter.drawEllipse(QPointF(w / 2, 10.5 * k), 4.5 * k, 4.5 * k);
    // The shoulders: the top of an ellipse, cut along the line 4 above the bottom.
    QPainterPath shoulders;
    // The ellipse spans h - 12k to h + 4k, so the cut at h - 4k runs through its centre and leaves
    // the upper half.
    shoulders.addEllipse(QRectF(w / 2 - 8 * k, h - 12 * k, 16 * k, 16 * k));
    QPainterPath above;
    above.addRect(QRectF(0, 0, w, h - 4 * k));
    painter.drawPath(shoulders.intersected(above));
}

}  // namespace velka::app
