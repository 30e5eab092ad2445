#pragma once
// A widget drawn by hand that the pointer hovers and a click, Enter or Space taps: rows, tabs
// and cards that are not buttons. It redraws when the hover changes; the subclass draws the
// hover and says what a tap does.

#include <QWidget>

namespace velka::app {

class TapTarget : public QWidget {
public:
    using QWidget::QWidget;

    bool hovered() const { return _hovered; }

protected:
    // What a left click released inside the widget, Return, Enter or Space does.
    virtual void tapped() {}

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool _hovered = false;
};

}  // namespace velka::app
