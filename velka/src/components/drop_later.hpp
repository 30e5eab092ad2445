#pragma once
// Takes a widget out at once and deletes it once the event that led here is over: a button
// inside may be the one whose click replaced it.

#include <QWidget>

namespace velka::app {

inline void dropLater(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace velka::app
