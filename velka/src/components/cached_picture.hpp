#pragma once
// Small pictures drawn by hand on a transparent pixmap, and those drawn once per look and kept in
// Qt's pixmap cache: the views' chips, stop buttons and avatars are many and their glyphs'
// outlines are costly to make.

#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;

namespace velka::app {

// A picture of `size` (logical pixels) at `ratio`, drawn by `draw` on a transparent pixmap.
QPixmap drawnPicture(QSize size, qreal ratio, const std::function<void(QPainter&)>& draw);

// The picture cached under `key`, drawn by `draw` on a transparent pixmap of `size` at `ratio`
// when the cache does not hold it.
QPixmap cachedPicture(const QString& key, QSize size, qreal ratio, const std::function<void(QPainter&)>& draw);

}  // namespace velka::app
