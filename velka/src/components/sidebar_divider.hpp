#pragma once
// The 9-pixel handle between the team sidebar and the rest of the window. It keeps no width of
// its own: every new width, from a drag or the Left and Right keys, goes to its owner, clamped
// to the window and rounded; the owner hands the width shown back through `setWidth`.

#include <QWidget>

#include <functional>

namespace velka::app {

class SidebarDivider final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 9;
    // How far the Left and Right keys move the edge.
    static constexpr double kKeyStep = 24;

    SidebarDivider(double width, std::function<void(double)> onChanged, QWidget* parent = nullptr);

    double sidebarWidth() const { return _width; }
    void setWidth(double width) { _width = width; }
    bool active() const { return _dragging || _hovered; }
    bool dragging() const { return _dragging; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void report(double width);
    void endDrag();

    double _width;
    std::function<void(double)> _onChanged;
    bool _dragging = false;
    bool _hovered = false;
    // From the pointer to the sidebar's edge when the drag started.
    double _grab = 0;
};

}  // namespace velka::app
