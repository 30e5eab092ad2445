/*
 * Stacks two widgets with a draggable handle between them and keeps the lower one's height as the
 * single stored measure. The handle turns pointer and key input into `dragStart`, `dragBy` and
 * `step`, which change `_stored`, and `place` lays everything out from `lowerHeight`. A resize
 * runs only `place`, so the stored height survives a small window and comes back when there is
 * room.
 */
#include "components/split_pane.hpp"

#include "components/accessible_view.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velka::app {

namespace {

// The lower pane's background, with its rule along the top.
class LowerFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeColors& colors = themeColors();
        QPainter painter(this);
        painter.fillRect(rect(), colors.splitLower);
        painter.fillRect(QRect(0, 0, width(), 1), colors.splitLowerRule);
    }
};

}  // namespace

// The handle between the panes: it takes the pointer and the keys, the pane does the sums.
class SplitHandle final : public DragGrip, public AccessibleView {
public:
    explicit SplitHandle(SplitPane& pane) : DragGrip(Qt::Vertical, &pane), _pane(pane) {
        installViewAccessibility();
        setObjectName(QStringLiteral("splitHandle"));
        setAccessibleName(QStringLiteral("Resize the conversation"));
        setAccessibleDescription(QStringLiteral("Up and Down arrows move it"));
    }

    QAccessible::Role accessibleRole() const override { return QAccessible::Grip; }
    QAccessible::State accessibleState() const override {
        QAccessible::State state;
        state.pressed = dragging();
        return state;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeColors& colors = themeColors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), active() ? colors.splitHandleActive : colors.splitHandle);
        QPainterPath grip;
        grip.addRoundedRect(QRectF((width() - 44) / 2.0, (height() - 3) / 2.0, 44, 3), 2, 2);
        painter.fillPath(grip, active() ? colors.splitGripActive : colors.splitGrip);
    }
    void dragStarted(double at) override {
        _lastY = at;
        _pane.dragStart();
    }
    void draggedTo(double at) override {
        // Only the movement since the last call is passed on, so `_lastY` must be renewed after
        // each one.
        _pane.dragBy(at - _lastY);
        _lastY = at;
    }
    void stepped(int direction) override { _pane.step(direction * kKeyStep); }

private:
    SplitPane& _pane;
    double _lastY = 0;
};

SplitPane::SplitPane(QWidget* upper, QWidget* lower, QWidget* parent) : QWidget(parent), _upper(upper), _lower(lower) {
    if (_upper) _upper->setParent(this);
    _lowerFrame = new LowerFrame(this);
    if (_lower) _lower->setParent(_lowerFrame);
    _handle = new SplitHandle(*this);
    // Comes last because `place` uses the frame and the handle without a check. It also shows both
    // views again, since `setParent` hides a widget.
    place();
}

double SplitPane::limit(double height) const {
    // At a height of 400 the range is 0 to 391. The inner `max` keeps the upper bound from falling
    // below 0 in a window smaller than the handle, which `std::clamp` does not allow.
    return std::clamp(height, 0.0, std::max(0.0, double(this->height()) - kHandle));
}

double SplitPane::lowerHeight() const { return limit(_stored.value_or(height() / 2.0)); }

// Starts from the height shown: with 300 stored but only 191 shown, the handle would otherwise
// stay still for the first 109 pixels of a downward drag.
void SplitPane::dragStart() { _stored = lowerHeight(); }

void SplitPane::dragBy(double dy) {
    // Up makes the lower pane taller.
    _stored = limit(_stored.value_or(lowerHeight()) - dy);
    place();
}

void SplitPane::step(double by) {
    _stored = limit(lowerHeight() + by);
    place();
}

void SplitPane::resizeEvent(QResizeEvent*) { place(); }

void SplitPane::place() {
    // A smaller window squeezes the lower pane without changing the stored height.
    const int lowerTop = height() - qRound(lowerHeight());
    // At 400 high with 200 for the lower pane, the handle takes 191 to 199 and the lower pane
    // begins at 200.
    const int handleTop = std::max(0, lowerTop - kHandle);
    if (_upper) {
        _upper->setGeometry(0, 0, width(), handleTop);
        _upper->show();
    }
    _handle->setGeometry(0, handleTop, width(), kHandle);
    _lowerFrame->setGeometry(0, lowerTop, width(), height() - lowerTop);
    // Below the one-pixel rule.
    if (_lower) {
        _lower->setGeometry(0, 1, width(), std::max(0, _lowerFrame->height() - 1));
        _lower->show();
    }
}

}  // namespace velka::app
