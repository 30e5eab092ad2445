#pragma once
// The product's name as a logo: "velka" and a teal dot, on one line.

#include <QLabel>

namespace velka::app {

class Wordmark final : public QLabel {
    Q_OBJECT

public:
    // `size` is the font's size in logical pixels (34 on the screens before the shell).
    explicit Wordmark(double size, QWidget* parent = nullptr);

    double fontSize() const { return _size; }

private:
    double _size;
};

}  // namespace velka::app
