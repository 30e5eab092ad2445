#pragma once
// The bare layouts the views are built of: a column or a line of blocks with no margins of
// their own, so the spacing a view shows is the one it asks for.

#include <Qt>

class QHBoxLayout;
class QLayout;
class QObject;
class QScrollArea;
class QString;
class QVBoxLayout;
class QWidget;

namespace velka::app {

// A column of blocks in `widget`, `spacing` apart, with no margins of its own.
QVBoxLayout* columnIn(QWidget* widget, int spacing = 0);
// A line of blocks side by side in `widget`, `spacing` apart, with no margins of its own.
QHBoxLayout* rowIn(QWidget* widget, int spacing = 0);
// Makes `scroll`, named `name`, a frameless area that scrolls its widget up and down only and
// lets what is behind it show through.
void seeThroughScroll(QScrollArea* scroll, const QString& name);
// Makes `scroll`, named `name`, a frameless area that scrolls along `along` only and lets what
// is behind it show through, over a content named `contentName` whose owner lays it out by
// hand (its size is set, never fitted to the view) and hears the view's events. Gives the
// content.
QWidget* handLaidScroll(QScrollArea* scroll, const QString& name, const QString& contentName, Qt::Orientation along,
                        QObject* owner);
// Takes every view out of the layout, and out of the layouts inside it; they go once the event
// that replaced them is over.
void emptyLayout(QLayout* layout);

}  // namespace velka::app
