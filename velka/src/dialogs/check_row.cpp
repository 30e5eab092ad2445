/*
 * A tap that begins on the row and ends inside it with the left button toggles the check.
 */
#include "dialogs/check_row.hpp"

#include "components/heard_buttons.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace velka::app {

CheckRow::CheckRow(const QString& name, const QString& accessibleName, QWidget* parent)
    : QWidget(parent), _line(new QHBoxLayout(this)), _check(new CheckBox) {
    setCursor(Qt::PointingHandCursor);
    _check->setObjectName(name);
    _check->setAccessibleName(accessibleName);
    _line->addWidget(_check);
}

// Accepting the press makes Qt send the release here too; an ignored press would go on to the
// parent.
void CheckRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void CheckRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _check->toggle();
}

}  // namespace velka::app
