#pragma once
// A handle between two parts of a view that the person drags, or moves with two arrow keys, to
// give one part room from the other. It lights under the pointer and while dragged, takes the
// focus, and hands each move to its subclass, which does the sums; a key held down moves it
// once.

#include "components/hover_widget.hpp"

namespace velka::app {

class DragGrip : public HoverWidget {
public:
    // How thick a handle is, and how far an arrow key moves it.
    static constexpr int kThickness = 9;
    static constexpr double kKeyStep = 24;

    // Along Qt::Horizontal it follows the pointer's x and the Left and Right keys; along
    // Qt::Vertical its y and the Up and Down keys.
    DragGrip(Qt::Orientation along, QWidget* parent);

    bool dragging() const { return _dragging; }
    // Lit: under the pointer or dragged.
    bool active() const { return _dragging || hovered(); }

protected:
    // The pointer's position on the screen along the handle's way, when a drag starts and at
    // each move of it.
    virtual void dragStarted(double at) = 0;
    virtual void draggedTo(double at) = 0;
    // An arrow key: 1 for Right or Up, -1 for Left or Down.
    virtual void stepped(int direction) = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double along(const QMouseEvent& event) const;
    void endDrag();

    Qt::Orientation _along;
    bool _dragging = false;
};

}  // namespace velka::app
