#pragma once
// The person's avatar: their photo, covering a rounded square on white, or a drawn figure
// when there is no photo to show.

#include "components/accessible_view.hpp"

#include <QImage>
#include <QWidget>

#include <string>

namespace velka::app {

class YouAvatar final : public QWidget, public AccessibleView {
    Q_OBJECT

public:
    // `kind` is the person's avatar choice ("photo" shows `data`, a data URL of a picture);
    // `size` is the square's side in the units of the panel it stands in.
    YouAvatar(std::string kind, std::string data, double size, QWidget* parent = nullptr);

    void setPerson(std::string kind, std::string data);
    double side() const { return _size; }
    // 9 at the chat's 28; the same share of any other size.
    double radius() const { return 9 * _size / 28; }
    // Whether the photo is shown, rather than the figure.
    bool showsPhoto() const { return !_photo.isNull(); }

    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFigure(QPainter& painter, double side) const;

    std::string _kind;
    std::string _data;
    double _size;
    QImage _photo;
};

}  // namespace velka::app
