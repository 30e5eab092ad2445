#pragma once
// A check with its words beside it: a tap anywhere on the row turns the check over, so the
// words are as good a target as the check itself.

#include <QWidget>

class QHBoxLayout;

namespace velka::app {

class CheckBox;

class CheckRow final : public QWidget {
public:
    // The check is named `name` and read out as `accessibleName`.
    CheckRow(const QString& name, const QString& accessibleName, QWidget* parent = nullptr);

    CheckBox* check() const { return _check; }
    // The row's line: the check first, then what the caller puts beside it.
    QHBoxLayout* line() const { return _line; }

protected:
    // The press is the row's: its release is the tap.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QHBoxLayout* _line = nullptr;
    CheckBox* _check = nullptr;
};

}  // namespace velka::app
