#pragma once
// The body of a form dialog: a column of fields that asks for the height its fields take at the
// width it has (or at the card's inner width before it has one), so a scrolling frame neither
// leaves gaps between the fields nor cuts them.

#include <QWidget>

class QVBoxLayout;

namespace velka::app {

class FormBody final : public QWidget {
public:
    // `innerWidth`: the card's width less its padding, the width the fields are first laid at.
    explicit FormBody(int innerWidth, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return _column; }
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    QVBoxLayout* _column;
    int _innerWidth;
};

}  // namespace velka::app
