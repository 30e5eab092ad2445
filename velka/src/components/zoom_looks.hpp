#pragma once
// The looks of a view tree that follow the zoom of the panel it stands in. A panel's zoom
// scales the fonts and the style sheet around its child; a view that carries its own sizes
// (a label's sheet, a button's fixed height, a layout's margins) would stay at 100 % inside
// it. Such sizes are written here in the view's own units: each is kept as given and shown
// at the zoom of the nearest `ZoomedPanel`, again whenever that zoom changes and when a
// widget made later is first shown. Views that draw themselves read `ZoomedPanel::zoomOf`.

#include <QString>

class QWidget;

namespace velka::app {

// Makes the widget and everything under it follow the zoom of the panel around it: the
// sheets and fixed sizes given below, and the margins and spacing of every layout. Call once,
// on the root of the tree.
void followZoom(QWidget* root);

// Sets the widget's own style sheet with every length in the view's own units: shown with
// each pixel length times the zoom.
void setZoomedSheet(QWidget* widget, const QString& sheet);

// Fixes the widget's width, height or both (-1 leaves one free) in the view's own units.
void setZoomedFixedSize(QWidget* widget, int width, int height);

// Shows the widget and the tree under it at the zoom it stands at now.
void applyZoom(QWidget* widget);

// A style sheet with every pixel length times the zoom; a length that is not nothing stays at
// least one pixel.
QString zoomedSheet(const QString& sheet, double zoom);

}  // namespace velka::app
