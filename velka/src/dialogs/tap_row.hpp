#pragma once
// A row that turns its check over on a tap anywhere on it, so the words beside a check are
// as good a target as the check itself.

#include <QWidget>

#include <functional>

namespace velka::app {

class TapRow final : public QWidget {
public:
    explicit TapRow(std::function<void()> tap, QWidget* parent = nullptr);

protected:
    // The press is the row's: its release is the tap.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> _tap;
};

}  // namespace velka::app
