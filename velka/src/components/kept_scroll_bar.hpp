#pragma once
// A scroll bar that keeps its groove, handle and arrows as pictures, drawn once for each size
// and look, and lays them in the order the style draws them. A list redrawn whole (a row's
// change, a keystroke in an editor) draws its bar again each time while the bar itself has
// not moved, and the style paints a shaded groove as long as the list each time.

#include <QPixmap>
#include <QScrollBar>

namespace velka::app {

class KeptScrollBar final : public QScrollBar {
public:
    KeptScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Key {
        QSize size;
        int state = 0;
        qint64 colours = 0;
        qreal ratio = 1;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Key&) const = default;
    };
    // One part as last drawn: the area of the bar it covers, drawn where it stands in the bar.
    struct Part {
        QPixmap picture;
        Key key;
    };
    Part _groove;
    Part _handle;
    Part _lines;
};

}  // namespace velka::app
