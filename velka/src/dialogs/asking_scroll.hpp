#pragma once
// A scroll view that asks for its content's whole height, so the layout around it grows it up
// to the room there is before it scrolls: a dialog's body, a list inside a dialog, a picker's
// matches. What differs between them is only how the content's height is measured.

#include <QScrollArea>

namespace velka::app {

class AskingScroll final : public QScrollArea {
public:
    enum class Measure {
        // The content's size hint.
        hint,
        // The content's size hint, grown to its minimum size.
        atLeastMinimum,
        // The height the content takes at the view's width (it wraps), asked again whenever
        // that width changes.
        atWidth,
    };

    explicit AskingScroll(Measure measure, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    // Shows `content` and from then on hears when it asks for another size (rows come or go, a
    // form opens), where a plain scroll view would only scroll.
    void setAskingWidget(QWidget* content);
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Measure _measure;
    QSize _wanted;
    int _askedAt = -1;
};

}  // namespace velka::app
