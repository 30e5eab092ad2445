/*
 * Paints a square tile with a bot's portrait, the bot's initial when the picture cannot be loaded,
 * or a dash when there is no bot. A change of bot loads the picture and sets the accessible name;
 * painting then takes a finished drawing from a cache and runs paintFace only to make one. Loaded
 * pictures are shared between avatars through QPixmapCache.
 */
#include "components/avatar.hpp"
#include "components/cached_picture.hpp"
#include "theme/theme_colors.hpp"

#include "components/zoomed_panel.hpp"
#include "model/bots.hpp"
#include "theme/theme.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace velka::app {

namespace {

// The portrait's file beside the executable, where the application's assets are installed.
// Read once and shared: a board shows the same few portraits on thousands of cards.
QPixmap portraitPicture(const QString& path) {
    if (path.isEmpty()) return {};
    const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(path);
    QPixmap picture;
    if (QPixmapCache::find(file, &picture)) return picture;
    picture.load(file);
    // A file that did not load is not kept, so a later call tries it again.
    if (!picture.isNull()) QPixmapCache::insert(file, picture);
    return picture;
}

}  // namespace

Avatar::Avatar(std::optional<Bot> bot, int size, int radius, QWidget* parent)
    : QWidget(parent), _bot(std::move(bot)), _size(size), _radius(radius) {
    installViewAccessibility();
    setObjectName(QStringLiteral("avatar"));
    setFixedSize(size, size);
    showBot();
}

void Avatar::setBot(std::optional<Bot> bot) {
    if (bot == _bot) return;
    // With the same image the loaded picture stays and only the name is renewed. If either side
    // has no bot this is false, and showBot resets picture, tooltip and name together.
    const bool samePicture = bot && _bot && botImageId(bot->avatar) == botImageId(_bot->avatar);
    _bot = std::move(bot);
    if (!samePicture) showBot();
    else setAccessibleName(QString::fromStdString(_bot->name));
    update();
}

// The picture is not loaded again, because paintFace scales it to the current size.
void Avatar::setTile(int size, int radius) {
    if (size == _size && radius == _radius) return;
    _size = size;
    _radius = radius;
    setFixedSize(size, size);
    update();
}

void Avatar::showBot() {
    _picture = portraitPicture(portraitPath());
    setToolTip(_bot ? QString() : QStringLiteral("Unassigned"));
    setAccessibleName(_bot ? QString::fromStdString(_bot->name) : QStringLiteral("Unassigned"));
}

QString Avatar::portraitPath() const {
    if (!_bot) return {};
    return QString::fromStdString(botImage(_bot->avatar).portrait());
}

void Avatar::paintEvent(QPaintEvent*) {
    // Drawn once per face and size, and kept: a board shows the same few faces on many cards.
    const qreal ratio = devicePixelRatioF();
    const QString initial = _bot ? QString::fromStdString(_bot->name).trimmed().left(1).toUpper() : QString();
    // The key carries what the drawing depends on here. The leading 1 or 0 tells a bot with an
    // empty name from no bot. A null picture's cacheKey is 0, so bots without a picture share a
    // drawing when initial, size and the rest agree.
    const QString key = QStringLiteral("velka-avatar-%1-%2-%3-%4-%5-%6-%7-%8")
                            .arg(_bot ? 1 : 0)
                            .arg(_picture.cacheKey())
                            .arg(initial)
                            .arg(_size)
                            .arg(_radius)
                            .arg(ZoomedPanel::zoomOf(this))
                            .arg(ratio)
                            .arg(font().key());
    const QPixmap drawn = cachedPicture(key, size(), ratio, [this](QPainter& onto) {
        // This painter is not opened on the widget, so it has to be given the widget's font.
        onto.setFont(font());
        paintFace(onto);
    });
    QPainter(this).drawPixmap(0, 0, drawn);
}

void Avatar::paintFace(QPainter& painter) const {
    const ThemeColors& colors = themeColors();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 0, _size, _size);
    if (_bot && !_picture.isNull()) {
        // Drawn whole inside the square; the picture's own corners are kept.
        const QSize fitted = _picture.size().scaled(_size, _size, Qt::KeepAspectRatio);
        // Centres the fitted picture: one of 100 by 50 on a tile of 40 becomes 40 by 20 and is
        // drawn at (0, 10).
        const QRect target(QPoint((_size - fitted.width()) / 2, (_size - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, _picture);
        return;
    }
    QPainterPath path;
    path.addRoundedRect(tile, _radius, _radius);
    painter.fillPath(path, colors.avatarTile);
    QFont font = painter.font();
    if (!_bot) {
        // The dash follows the zoom, not the tile: 13 pixels at zoom 1, 20 at 1.5. The lower bound
        // keeps the size above zero, which setPixelSize requires.
        font.setPixelSize(std::max(1, qRound(13 * ZoomedPanel::zoomOf(this))));
        painter.setFont(font);
        painter.setPen(colors.avatarDash);
        painter.drawText(tile, Qt::AlignCenter, QStringLiteral("\u2014"));
        return;
    }
    // A portrait whose picture is not installed: the bot's initial on the tile.
    font.setPixelSize(std::max(8, _size / 2));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(colors.onSurface);
    const QString name = QString::fromStdString(_bot->name).trimmed();
    painter.drawText(tile, Qt::AlignCenter, name.isEmpty() ? QString() : name.left(1).toUpper());
}

}  // namespace velka::app
