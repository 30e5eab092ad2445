#include "components/cached_picture.hpp"

#include <QPainter>
#include <QPixmapCache>

namespace velka::app {

QPixmap cachedPicture(const QString& key, QSize size, qreal ratio, const std::function<void(QPainter&)>& draw) {
    QPixmap drawn;
    if (QPixmapCache::find(key, &drawn)) return drawn;
    drawn = QPixmap((QSizeF(size) * ratio).toSize());
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter onto(&drawn);
    draw(onto);
    onto.end();
    QPixmapCache::insert(key, drawn);
    return drawn;
}

}  // namespace velka::app
