#include "components/split_pane.hpp"

#include "components/accessible_view.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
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
class SplitHandle final : public QWidget, public AccessibleView {
public:
    explicit SplitHandle(SplitPane& pane) : QWidget(&pane), _pane(pane) {
        installViewAccessibility();
        setObjectName(QStringLiteral("splitHandle"));
        setAccessibleName(QStringLiteral("Resize the conversation"));
        setAccessibleDescription(QStringLiteral("Up and Down arrows move it"));
        setCursor(Qt::SplitVCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
    }

    QAccessible::Role accessibleRole() const override { return QAccessible::Grip; }
    QAccessible::State accessibleState() const override {
        QAccessible::State state;
        state.pressed = _dragging;
        return state;
    }
    bool active() const { return _hovered || _dragging; }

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
    void enterEvent(QEnterEvent*) override {
        _hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        _hovered = false;
        update();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        _dragging = true;
        _lastY = event->globalPosition().y();
        _pane.dragStart();
        update();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!_dragging) return QWidget::mouseMoveEvent(event);
        const double y = event->globalPosition().y();
        _pane.dragBy(y - _lastY);
        _lastY = y;
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!_dragging) return QWidget::mouseReleaseEvent(event);
        _dragging = false;
        update();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // A key held down moves the handle once: only the press itself counts, its repeats are
        // taken and do nothing.
        switch (event->key()) {
        case Qt::Key_Up:
            if (!event->isAutoRepeat()) _pane.step(SplitPane::kKeyStep);
            return;
        case Qt::Key_Down:
            if (!event->isAutoRepeat()) _pane.step(-SplitPane::kKeyStep);
            return;
        default:
            event->ignore();
        }
    }

private:
    SplitPane& _pane;
    bool _hovered = false;
    bool _dragging = false;
    double _lastY = 0;
};

SplitPane::SplitPane(QWidget* upper, QWidget* lower, QWidget* parent) : QWidget(parent), _upper(upper), _lower(lower) {
    if (_upper) _upper->setParent(this);
    _lowerFrame = new LowerFrame(this);
    if (_lower) _lower->setParent(_lowerFrame);
    _handle = new SplitHandle(*this);
    place();
}

double SplitPane::limit(double height) const {
    return std::clamp(height, 0.0, std::max(0.0, double(this->height()) - kHandle));
}

double SplitPane::lowerHeight() const { return limit(_stored.value_or(height() / 2.0)); }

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
