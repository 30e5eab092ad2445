#pragma once
// A widget drawn by hand that lights while the pointer is over it: it knows when it is hovered
// and redraws when that changes; the subclass draws the light.

#include <QWidget>

namespace velka::app {

class HoverWidget : public QWidget {
public:
    using QWidget::QWidget;

    bool hovered() const { return _hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void setHovered(bool hovered);

private:
    bool _hovered = false;
};

}  // namespace velka::app
