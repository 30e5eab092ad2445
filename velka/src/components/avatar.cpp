#include "components/avatar.hpp"

#include "model/bots.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>

namespace velka::app {

namespace {

const QColor kTileFill(0x2b, 0x35, 0x45);
const QColor kDashColour(0x7f, 0x8e, 0xa1);
const QColor kInitialColour(0xee, 0xf3, 0xfa);

// The portrait's file beside the executable, where the application's assets are installed.
QPixmap portraitPicture(const QString& path) {
    if (path.isEmpty()) return {};
    QPixmap picture(QDir(QCoreApplication::applicationDirPath()).filePath(path));
    return picture;
}

}  // namespace

Avatar::Avatar(std::optional<Bot> bot, int size, int radius, QWidget* parent)
    : QWidget(parent), _bot(std::move(bot)), _size(size), _radius(radius), _picture(portraitPicture(portraitPath())) {
    setFixedSize(size, size);
    if (!_bot) setToolTip(QStringLiteral("Unassigned"));
}

QString Avatar::portraitPath() const {
    if (!_bot) return {};
    return QString::fromStdString(botImage(_bot->avatar).portrait());
}

void Avatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 0, _size, _size);
    if (_bot && !_picture.isNull()) {
        // Drawn whole inside the square; the picture's own corners are kept.
        const QSize fitted = _picture.size().scaled(_size, _size, Qt::KeepAspectRatio);
        const QRect target(QPoint((_size - fitted.width()) / 2, (_size - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, _picture);
        return;
    }
    QPainterPath path;
    path.addRoundedRect(tile, _radius, _radius);
    painter.fillPath(path, kTileFill);
    QFont font = painter.font();
    if (!_bot) {
        font.setPointSizeF(13);
        painter.setFont(font);
        painter.setPen(kDashColour);
        painter.drawText(tile, Qt::AlignCenter, QStringLiteral("\u2014"));
        return;
    }
    // A portrait whose picture is not installed: the bot's initial on the tile.
    font.setPixelSize(std::max(8, _size / 2));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(kInitialColour);
    const QString name = QString::fromStdString(_bot->name).trimmed();
    painter.drawText(tile, Qt::AlignCenter, name.isEmpty() ? QString() : name.left(1).toUpper());
}

}  // namespace velka::app
