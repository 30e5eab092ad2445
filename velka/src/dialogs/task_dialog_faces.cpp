#include "dialogs/task_dialog_faces.hpp"

#include "components/chat_link.hpp"
#include "components/said.hpp"
#include "components/you_avatar.hpp"
#include "model/bots.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velka::app {

BotFace::BotFace(std::optional<Bot> bot, QWidget* parent) : QWidget(parent), _bot(std::move(bot)) {
    setFixedSize(kSide, kSide);
    setAccessibleName(_bot ? QString::fromStdString(_bot->name) : QString());
    if (!_bot) return;
    const QString path = QString::fromStdString(botImage(_bot->avatar).portrait());
    _picture = QPixmap(QDir(QCoreApplication::applicationDirPath()).filePath(path));
}

void BotFace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, kSide, kSide), kRadius, kRadius);
    painter.fillPath(tile, themeColors().taskDialog.botFace);
    if (_picture.isNull()) return;
    painter.setClipPath(tile);
    // Cover: the picture fills the tile, its overflow cut off evenly.
    const QSize covered = _picture.size().scaled(kSide, kSide, Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((kSide - covered.width()) / 2, (kSide - covered.height()) / 2), covered);
    painter.drawPixmap(target, _picture);
}

QWidget* botFace(const std::string& author, const std::vector<Bot>& bots) {
    for (const auto& bot : bots)
        if (bot.name == author) return new BotFace(bot);
    return new BotFace(std::nullopt);
}

QWidget* personFace(const std::string& avatar, const std::string& photo) { return new YouAvatar(avatar, photo, 28); }

namespace {

// The comment's text as tall as it wraps to at the width it is given: the dialog's scrolling
// body sizes by plain heights, so the height for the width is taken as the least height.
class FittedComment final : public QWidget {
public:
    explicit FittedComment(Said* said) : _said(said) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(said);
        // The theme pads every text field; the text of a comment sits flush like a label.
        setStyleSheet(QStringLiteral("QTextBrowser { padding: 0px; border: none; }"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : -1;
        if (height > 0 && height != minimumHeight()) setMinimumHeight(height);
    }

private:
    Said* _said;
};

}  // namespace

QWidget* commentText(const std::string& text, const std::vector<Bot>& bots) {
    QStringList names;
    for (const auto& bot : bots) names << QString::fromStdString(bot.name);
    SaidStyle style{12, 1.65, themeColors().taskDialog.commentText, {}};
    auto* said = new Said(QString::fromStdString(text), names, style, [](const QString& address) { openLink(address); });
    said->setObjectName(QStringLiteral("commentText"));
    return new FittedComment(said);
}

}  // namespace velka::app
