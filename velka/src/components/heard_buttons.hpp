#pragma once
// What a screen reader hears of buttons the application draws as something else: a row of
// buttons that chooses what a dialog shows (its tabs, the settings' sections) is a page tab
// list of page tabs, and a button that keeps a checked state is a check box whose action does
// what a click does. Qt's own check box action only flips the state, so a control that acts on
// its click would do nothing when a screen reader presses it.

#include <QString>

class QAbstractButton;
class QWidget;

namespace velka::app {

// Heard as a page tab list by this name; its buttons heard as its page tabs.
void hearAsPageTabList(QWidget* strip, const QString& name);

// Heard as a page tab, selected while checked; its press action is a click.
void hearAsPageTab(QAbstractButton* button);

// Every check box and checkable button of the process: its toggle action is a click, so it
// runs what a click runs and changes the state as a click does. Installing twice does no harm.
void hearChecksAsClicks();

}  // namespace velka::app
