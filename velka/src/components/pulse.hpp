#pragma once
// A dot whose glow breathes for as long as it is shown: something is running.

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace velka::app {

class Pulse final : public QWidget {
public:
    explicit Pulse(QColor colour, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
    QVariantAnimation* _breath;
};

}  // namespace velka::app
