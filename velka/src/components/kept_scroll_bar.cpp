#include "components/kept_scroll_bar.hpp"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <functional>

namespace velka::app {

namespace {

using DrawPart = std::function<void(QPainter&)>;

// Draws `area` of the bar into the part's picture, unless it was drawn so already.
template <typename Part, typename Key>
void keepPart(Part& part, const Key& wanted, QRect area, qreal ratio, const DrawPart& drawn) {
    if (!part.picture.isNull() && wanted == part.key) return;
    part.picture = QPixmap((QSizeF(area.size()) * ratio).toSize());
    part.picture.setDevicePixelRatio(ratio);
    part.picture.fill(Qt::transparent);
    QPainter onto(&part.picture);
    onto.translate(-area.topLeft());
    drawn(onto);
    part.key = wanted;
}

}  // namespace

KeptScrollBar::KeptScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

void KeptScrollBar::paintEvent(QPaintEvent* event) {
    // Under the pointer or held it shows what the pointer does there: drawn as it is.
    if (underMouse() || isSliderDown() || QApplication::mouseButtons() != Qt::NoButton) {
        _groove = {};
        _handle = {};
        _lines = {};
        return QScrollBar::paintEvent(event);
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.activeSubControls = QStyle::SC_None;
    const qreal ratio = devicePixelRatioF();
    const int state = option.state.toInt();
    const qint64 colours = palette().cacheKey();
    // The arrows' look may follow whether the bar stands at an end.
    const Key ends{size(), state, colours, ratio, option.sliderPosition <= option.minimum,
                   option.sliderPosition >= option.maximum};
    auto drawn = [&](QStyle::SubControls parts) -> DrawPart {
        return [this, &option, parts](QPainter& onto) {
            option.subControls = parts;
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &onto, this);
        };
    };
    const QStyle::SubControls lines = QStyle::SC_ScrollBarAddLine | QStyle::SC_ScrollBarSubLine;
    const QStyle::SubControls groove =
        QStyle::SubControls(QStyle::SC_All).setFlag(QStyle::SC_ScrollBarSlider, false) & ~lines;
    // The handle's edge reaches a pixel past its rectangle; the arrows stand over it at the ends.
    const QRect handle = style()
                             ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this)
                             .adjusted(-2, -2, 2, 2)
                             .intersected(rect());
    keepPart(_groove, ends, rect(), ratio, drawn(groove));
    keepPart(_lines, ends, rect(), ratio, drawn(lines));
    QPainter painter(this);
    painter.drawPixmap(0, 0, _groove.picture);
    if (!handle.isEmpty()) {
        keepPart(_handle, Key{handle.size(), state, colours, ratio, false, false}, handle, ratio,
                 drawn(QStyle::SC_ScrollBarSlider));
        painter.drawPixmap(handle.topLeft(), _handle.picture);
    }
    painter.drawPixmap(0, 0, _lines.picture);
}

}  // namespace velka::app
