#include "components/text_block.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <limits>
#include <vector>

namespace velka::app {

namespace {

// So many words are kept per font before the memo starts again.
constexpr qsizetype kWordsKept = 65536;

// A line that ends this close to the edge is measured whole: shaping across a word's edge
// (kerning, a glyph reaching past its advance) moves a line's end by less than this.
constexpr double kEdgeDoubt = 1.5;

// Text whose lines its words alone decide: Latin letters, digits and punctuation, single
// blanks between words, no line break, tab, soft hyphen or no-break space.
bool breaksAtWords(const QString& text) {
    if (text.isEmpty() || text.front() == QLatin1Char(' ')) return false;
    char16_t previous = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0xA0) || unit == 0xAD || unit >= 0x250) return false;
        if (unit == u' ' && previous == u' ') return false;
        previous = unit;
    }
    return true;
}

// The lines of a paragraph at `width` from the advances of its words, breaking where the
// paragraph's line-break rules allow (as the whole layout does); false when a word does not
// fit a line, and the paragraph must be laid out whole. Stops after
// `most` lines.
bool spansOfWords(const QString& text, double width, TextWidths& widths, std::size_t most,
                  std::vector<std::pair<int, int>>& spans) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    const double blank = widths.of(QStringLiteral(" "));
    int lineStart = 0;
    double lineWidth = 0;
    int blanks = 0;
    bool lineEmpty = true;
    int from = 0;
    finder.setPosition(0);
    while (from < text.size()) {
        const int to = int(finder.toNextBoundary());
        if (to <= from) return false;
        int end = to;
        while (end > from && text.at(end - 1) == QLatin1Char(' ')) --end;
        if (end == from) return false;
        const double word = widths.of(text.mid(from, end - from));
        if (!lineEmpty) {
            const double reach = lineWidth + blanks * blank + word;
            // Close to the edge, the line is measured whole as the layout would.
            const bool over = std::abs(reach - width) <= kEdgeDoubt ? widths.lineOf(text.mid(lineStart, end - lineStart)) > width
                                                                     : reach > width;
            if (over) {
                spans.emplace_back(lineStart, from - lineStart);
                if (spans.size() >= most) return true;
                lineStart = from;
                lineEmpty = true;
            } else {
                lineWidth = reach;
            }
        }
        if (lineEmpty) {
            // A word wider than a line is broken inside it by the whole layout.
            if (word >= width - kEdgeDoubt) return false;
            lineWidth = word;
            lineEmpty = false;
        }
        blanks = to - end;
        from = to;
    }
    spans.emplace_back(lineStart, int(text.size()) - lineStart);
    return true;
}

}  // namespace

double TextWidths::lineOf(const QString& line) const {
    if (line.isEmpty()) return 0;
    // The layout counts how far the last glyph reaches past its advance.
    return _metrics.horizontalAdvance(line) + std::max(0.0, -_metrics.rightBearing(line.back()));
}

double TextWidths::of(const QString& word) {
    if (auto found = _known.constFind(word); found != _known.constEnd()) return *found;
    if (_known.size() >= kWordsKept) _known.clear();
    const double advance = _metrics.horizontalAdvance(word);
    _known.insert(word, advance);
    return advance;
}

double TextBlock::lineBox() const {
    if (_lineBox >= 0) return _lineBox;
    const QFontMetricsF metrics(_style.font);
    const double size = _style.font.pixelSize() > 0 ? _style.font.pixelSize() : metrics.height();
    _lineBox = _style.lineHeight > 0 ? _style.lineHeight * size : metrics.height();
    return _lineBox;
}

QStringList TextBlock::lines(double width) const {
    if (width != _laidOutWidth) {
        _laidOut = layOut(width);
        _laidOutWidth = width;
    }
    return _laidOut;
}

std::vector<std::pair<int, int>> TextBlock::spansAt(const QString& text, double width) const {
    std::vector<std::pair<int, int>> spans;
    // A block of a few lines is not laid out past the line that shows the text goes on,
    // however long the text.
    const std::size_t most = _style.maxLines > 0 ? std::size_t(_style.maxLines) + 1 : std::numeric_limits<std::size_t>::max();
    if (_style.widths && breaksAtWords(text) && spansOfWords(text, width, *_style.widths, most, spans)) return spans;
    spans.clear();
    QTextLayout layout(text, _style.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (spans.size() < most) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return spans;
}

QStringList TextBlock::layOut(double width) const {
    QStringList shown;
    if (_text.isEmpty() || width <= 0) return shown;
    // A line break in the text breaks the line; QTextLayout breaks only at the separator.
    QString text = _text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const auto spans = spansAt(text, width);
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

std::size_t TextBlock::lineCount(double width) const {
    if (_text.isEmpty() || width <= 0) return 0;
    if (width == _laidOutWidth) return std::size_t(_laidOut.size());
    // One line at most: no need to find where it breaks.
    if (_style.maxLines == 1) return 1;
    QString text = _text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const std::size_t count = spansAt(text, width).size();
    return _style.maxLines > 0 ? std::min(count, std::size_t(_style.maxLines)) : count;
}

double TextBlock::height(double width) const {
    const auto count = lineCount(width);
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
