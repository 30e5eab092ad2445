/*
 * Paints small pixmaps through a caller's draw function, either afresh or through Qt's pixmap
 * cache, where a miss paints once and stores.
 */
#include "components/cached_picture.hpp"

#include <QPainter>
#include <QPixmapCache>

namespace velka::app {

QPixmap drawnPicture(QSize size, qreal ratio, const std::function<void(QPainter&)>& draw) {
    QPixmap drawn((QSizeF(size) * ratio).toSize());
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter onto(&drawn);
    draw(onto);
    // The painter has to let go of the pixmap before it is returned.
    onto.end();
    return drawn;
}

QPixmap cachedPicture(const QString& key, QSize size, qreal ratio, const std::function<void(QPainter&)>& draw) {
    QPixmap drawn;
    if (QPixmapCache::find(key, &drawn)) return drawn;
    drawn = drawnPicture(size, ratio, draw);
    QPixmapCache::insert(key, drawn);
    return drawn;
}

}  // namespace velka::app
