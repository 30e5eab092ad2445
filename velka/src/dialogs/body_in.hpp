#pragma once
// Finding a dialog's body from what its opener holds: the body itself, or the frame (or any
// other widget) it stands in.

#include <QWidget>

namespace velka::app {

template <typename Body>
Body* bodyIn(QWidget* widget) {
    if (!widget) return nullptr;
    if (auto* self = qobject_cast<Body*>(widget)) return self;
    return widget->findChild<Body*>();
}

}  // namespace velka::app
