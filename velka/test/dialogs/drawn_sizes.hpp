#pragma once
// What a person sees of a dialog's sizes under the application's own style sheet: whether a
// view stands wholly inside another, and the text a label or a drop-down draws.
#include "components/elided_label.hpp"
#include "fields/fields.hpp"
#include "theme/theme.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

namespace velka::testing {

// The application's style sheet while the test runs.
struct Themed {
    QString before = qApp->styleSheet();
    Themed() { qApp->setStyleSheet(app::themeStyleSheet(app::velkaTheme())); }
    ~Themed() { qApp->setStyleSheet(before); }
};

// Whether `inner` lies wholly within `outer`'s width, its right edge included.
inline bool withinWidth(QWidget* inner, QWidget* outer) {
    const QPoint left = inner->mapTo(outer->window(), QPoint(0, 0));
    const QPoint outerLeft = outer->mapTo(outer->window(), QPoint(0, 0));
    return left.x() >= outerLeft.x() && left.x() + inner->width() <= outerLeft.x() + outer->width();
}

// The text a label draws: a label that cuts its text draws the cut one.
inline QString drawnText(const QLabel* label) {
    if (auto* cut = qobject_cast<const app::ElidedLabel*>(label)) return cut->shownText();
    return label->text();
}

// Whether the drawn text fits the width the label has for it.
inline bool fitsItsLabel(const QLabel* label) {
    return QFontMetrics(label->font()).horizontalAdvance(drawnText(label)) <= label->contentsRect().width();
}

}  // namespace velka::testing
