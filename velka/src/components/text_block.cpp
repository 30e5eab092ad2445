#include "components/text_block.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace velka::app {

double TextBlock::lineBox() const {
    const QFontMetricsF metrics(_style.font);
    const double size = _style.font.pixelSize() > 0 ? _style.font.pixelSize() : metrics.height();
    return _style.lineHeight > 0 ? _style.lineHeight * size : metrics.height();
}

QStringList TextBlock::lines(double width) const {
    if (width != _laidOutWidth) {
        _laidOut = layOut(width);
        _laidOutWidth = width;
    }
    return _laidOut;
}

QStringList TextBlock::layOut(double width) const {
    QStringList shown;
    if (_text.isEmpty() || width <= 0) return shown;
    // A line break in the text breaks the line; QTextLayout breaks only at the separator.
    QString text = _text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, _style.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<std::pair<int, int>> spans;
    while (true) {
        // A block of a few lines is not laid out past the line that shows the text goes on,
        // however long the text.
        if (_style.maxLines > 0 && spans.size() > std::size_t(_style.maxLines)) break;
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    const std::size_t kept = _style.maxLines > 0 ? std::min<std::size_t>(spans.size(), std::size_t(_style.maxLines)) : spans.size();
    for (std::size_t index = 0; index < kept; ++index) {
        const auto [start, length] = spans[index];
        if (index + 1 == kept && kept < spans.size()) {
            // The rest of the text on the last line, cut where it no longer fits: no more of it
            // is measured than a line of the narrowest glyphs could hold.
            const QString rest = _text.mid(start, qsizetype(width) * 2 + 16).simplified();
            shown.push_back(QFontMetricsF(_style.font).elidedText(rest, Qt::ElideRight, width));
        } else {
            QString piece = text.mid(start, length);
            while (piece.endsWith(QChar::LineSeparator) || piece.endsWith(QLatin1Char(' '))) piece.chop(1);
            shown.push_back(piece);
        }
    }
    return shown;
}

double TextBlock::height(double width) const {
    const auto count = lines(width).size();
    return count == 0 ? 0 : std::ceil(double(count) * lineBox());
}

void TextBlock::draw(QPainter& painter, QPointF topLeft, double width) const {
    const QFontMetricsF metrics(_style.font);
    const double box = lineBox();
    // The room a line gives beyond the glyphs is shared above and below them.
    const double baseline = (box - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    painter.save();
    painter.setFont(_style.font);
    painter.setPen(_style.colour);
    double y = topLeft.y();
    for (const auto& line : lines(width)) {
        painter.drawText(QPointF(topLeft.x(), y + baseline), line);
        y += box;
    }
    painter.restore();
}

}  // namespace velka::app
