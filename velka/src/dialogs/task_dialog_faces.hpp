#pragma once
// The faces and text of a task comment: a bot's portrait tile, the person's avatar, and the
// comment's formatted text.

#include "model/types.hpp"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace velka::app {

// A 28 by 28 tile with rounded corners: the portrait of the bot, or empty for none.
class BotFace final : public QWidget {
    Q_OBJECT

public:
    explicit BotFace(std::optional<Bot> bot, QWidget* parent = nullptr);

    const std::optional<Bot>& bot() const { return _bot; }
    bool hasPicture() const { return !_picture.isNull(); }

    static constexpr int kSide = 28;
    static constexpr int kRadius = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Bot> _bot;
    QPixmap _picture;
};

// The face of the first bot named `author`, the empty tile when none is.
QWidget* botFace(const std::string& author, const std::vector<Bot>& bots);
// The person's avatar at the comments' size.
QWidget* personFace(const std::string& avatar, const std::string& photo);
// The comment's text with mentions of the bots and links opened by the system.
QWidget* commentText(const std::string& text, const std::vector<Bot>& bots);

}  // namespace velka::app
