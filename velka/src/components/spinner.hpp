#pragma once
// A turning arc while something is under way.

#include <QColor>
#include <QWidget>

namespace velka::app {

class Spinner final : public QWidget {
public:
    Spinner(int size, QColor colour, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
    double _angle = 0;
};

}  // namespace velka::app
