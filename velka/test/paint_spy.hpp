#pragma once
// Collects the parts of a widget drawn since it was last asked, for tests that check a change
// redraws only where it changed.

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>

namespace velka::testing {

class PaintSpy final : public QObject {
public:
    QRegion drawn;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) drawn += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

}  // namespace velka::testing
