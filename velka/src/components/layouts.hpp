#pragma once
// The bare layouts the views are built of: a column or a line of blocks with no margins of
// their own, so the spacing a view shows is the one it asks for.

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace velka::app {

// A column of blocks in `widget`, `spacing` apart, with no margins of its own.
QVBoxLayout* columnIn(QWidget* widget, int spacing = 0);
// A line of blocks side by side in `widget`, `spacing` apart, with no margins of its own.
QHBoxLayout* rowIn(QWidget* widget, int spacing = 0);

}  // namespace velka::app
