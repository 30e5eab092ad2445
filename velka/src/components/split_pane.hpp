#pragma once
// Two panes one above the other with a 9-pixel handle between them. The lower pane starts at
// half the height; the handle's drag or the Up and Down keys resize it, kept between 0 and the
// height less the handle. The height is not saved: the split starts at half again next time.

#include "components/drag_grip.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace velka::app {

class SplitPane final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHandle = DragGrip::kThickness;

    // Takes both views over.
    SplitPane(QWidget* upper, QWidget* lower, QWidget* parent = nullptr);

    // The lower pane's height at the current size: the stored one, or half while none is stored,
    // within 0..height-9.
    double lowerHeight() const;
    // The height the handle last left, before the limit of the current size.
    std::optional<double> storedHeight() const { return _stored; }
    QWidget* handle() const { return _handle; }
    QWidget* upper() const { return _upper; }
    QWidget* lower() const { return _lower; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class SplitHandle;
    double limit(double height) const;
    void dragStart();
    void dragBy(double dy);
    void step(double by);
    void place();

    QPointer<QWidget> _upper;
    QPointer<QWidget> _lower;
    QWidget* _lowerFrame = nullptr;
    QWidget* _handle = nullptr;
    std::optional<double> _stored;
};

}  // namespace velka::app
