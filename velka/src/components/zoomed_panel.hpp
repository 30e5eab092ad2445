#pragma once
// A panel shown at its own zoom. Widgets are never drawn scaled as a whole: the panel scales
// what sizes them. Its child's fonts and the application's style sheet (every length in pixels)
// follow the zoom, and the views inside that draw their own metrics take them in the panel's
// units and scale them by `zoomOf`, measuring again on `zoomChangeEvent`: the child lays out in
// (W / zoom) x (H / zoom) of its own units. The child fills the panel and is clipped to it; at
// a zoom of exactly 1 it is shown as it is.

#include <QEvent>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

namespace velka::app {

class ZoomedPanel final : public QWidget {
    Q_OBJECT

public:
    // Takes the child over.
    ZoomedPanel(double zoom, QWidget* child, QWidget* parent = nullptr);

    double zoom() const { return _zoom; }
    void setZoom(double zoom);
    QWidget* child() const { return _child; }
    // The room the child is laid out in, in the child's own units: the panel's size divided
    // by the zoom.
    QSizeF logicalSize() const;

    // The zoom of the nearest panel around the widget; 1 outside every panel.
    static double zoomOf(const QWidget* widget);
    // A length in the widget's own units as pixels: the length times its zoom.
    static double scaled(const QWidget* widget, double length) { return length * zoomOf(widget); }
    // Sent to the child and every widget under it when the zoom changes, so views that size
    // themselves by `zoomOf` measure again.
    static QEvent::Type zoomChangeEvent();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyFont();
    void announceZoom();

    double _zoom;
    QWidget* _scaled = nullptr;
    QPointer<QWidget> _child;
};

}  // namespace velka::app
