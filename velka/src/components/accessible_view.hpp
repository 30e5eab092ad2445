#pragma once
// What assistive technology reads of a control the application draws itself: its role, its
// state and an action, asked of the widget through `AccessibleView`. The name is the widget's
// accessible name, always words and never a glyph.

#include <QAccessible>

class QWidget;

namespace velka::app {

class AccessibleView {
public:
    virtual ~AccessibleView() = default;
    virtual QAccessible::Role accessibleRole() const = 0;
    // What the view adds to the states every widget reports (focused, disabled and so on).
    virtual QAccessible::State accessibleState() const { return {}; }
    // Called for the press action; a view that offers none keeps it false.
    virtual bool accessiblePress() { return false; }
};

// Lets assistive technology read every `AccessibleView`; installing twice does no harm.
void installViewAccessibility();

}  // namespace velka::app
