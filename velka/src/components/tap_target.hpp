#pragma once
// A widget drawn by hand that the pointer hovers and a click, Enter or Space taps: rows, tabs,
// cards and pictures that are not buttons. It redraws when the hover changes; the subclass draws
// the hover and says what a tap does.

#include "components/hover_widget.hpp"

namespace velka::app {

class TapTarget : public HoverWidget {
public:
    using HoverWidget::HoverWidget;

protected:
    // What a left click released inside the widget, Return, Enter or Space does.
    virtual void tapped() {}

    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace velka::app
