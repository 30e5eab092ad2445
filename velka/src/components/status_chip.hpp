#pragma once
// The small round chip of a task's state: a glyph on a coloured disc, the state's name as its
// tooltip and as what assistive technology reads; the working glyph turns while it is shown.

#include "components/accessible_view.hpp"
#include "model/types.hpp"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QVariantAnimation>

class QPainter;

namespace velka::app {

// How a state looks on its chip.
struct ChipLook {
    QString label;
    QString glyph;
    QColor background;
    QColor glyphColour;
    bool spins = false;
    bool operator==(const ChipLook&) const = default;
};

ChipLook chipLook(TaskState state);

class CardStatus final : public QWidget, public AccessibleView {
    Q_OBJECT

public:
    // Across, in the units of the panel it is shown in.
    static constexpr double kSide = 23;
    static constexpr double kGlyphSize = 12;
    static constexpr int kTurnMs = 1600;

    explicit CardStatus(TaskState state, QWidget* parent = nullptr);

    TaskState state() const { return _state; }
    void setState(TaskState state);
    // Draws the chip `scale` times its size (1 when there is room; less to fit a narrow card).
    void setScale(double scale);
    // The turn of a spinning chip while it is shown; none otherwise.
    QVariantAnimation* turn() const { return _turn; }
    double angle() const { return _angle; }

    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QAccessible::State accessibleState() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void paintChip(QPainter& painter) const;
    void applyLook();
    void startTurning();
    void stopTurning();
    double side() const;

    TaskState _state;
    ChipLook _look;
    double _scale = 1;
    double _angle = 0;
    QPointer<QVariantAnimation> _turn;
    QString _glyphFamily;
};

}  // namespace velka::app
