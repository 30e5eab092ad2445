#pragma once
// A bot's portrait tile, or the unassigned tile when there is no bot.

#include "components/accessible_view.hpp"
#include "model/types.hpp"

#include <QPixmap>
#include <QWidget>

#include <optional>

class QPainter;

namespace velka::app {

class Avatar final : public QWidget, public AccessibleView {
    Q_OBJECT

public:
    Avatar(std::optional<Bot> bot, int size, int radius, QWidget* parent = nullptr);

    const std::optional<Bot>& bot() const { return _bot; }
    void setBot(std::optional<Bot> bot);
    // The square's side and the unassigned tile's corner radius, in pixels.
    void setTile(int size, int radius);
    // The asset path of the portrait shown ("assets/bots/<id>-portrait.webp"); empty without a bot.
    QString portraitPath() const;
    // Whether the portrait's picture could be read from the application's assets.
    bool hasPicture() const { return !_picture.isNull(); }
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFace(QPainter& painter) const;
    void showBot();

    std::optional<Bot> _bot;
    int _size;
    int _radius;
    QPixmap _picture;
};

}  // namespace velka::app
