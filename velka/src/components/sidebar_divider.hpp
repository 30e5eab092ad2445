#pragma once
// The 9-pixel handle between the team sidebar and the rest of the window. It keeps no width of
// its own: every new width, from a drag or the Left and Right keys, goes to its owner, clamped
// to the window and rounded; the owner hands the width shown back through `setWidth`.

#include "components/drag_grip.hpp"

#include <functional>

namespace velka::app {

class SidebarDivider final : public DragGrip {
    Q_OBJECT

public:
    static constexpr int kWidth = kThickness;

    SidebarDivider(double width, std::function<void(double)> onChanged, QWidget* parent = nullptr);

    double sidebarWidth() const { return _width; }
    void setWidth(double width) { _width = width; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragStarted(double at) override;
    void draggedTo(double at) override;
    void stepped(int direction) override;

private:
    void report(double width);

    double _width;
    std::function<void(double)> _onChanged;
    // From the pointer to the sidebar's edge when the drag started.
    double _grab = 0;
};

}  // namespace velka::app
