#pragma once
// A paragraph the application lays out and paints itself: wrapped at words, at most a number
// of lines with an ellipsis where it is cut, and a line height given as a multiple of the
// font's size.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPointF>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QPainter;

namespace velka::app {

// The advances of the words of one font, measured once each: a list of many paragraphs that
// share their words (a board of thousands of titles) shapes each word once instead of every
// paragraph whole. Only a memo: a paragraph breaks into the same lines with it or without it.
class TextWidths {
public:
    explicit TextWidths(const QFont& font) : _metrics(font) {}
    double of(const QString& word);
    // The width of a line as the layout counts it, not kept.
    double lineOf(const QString& line) const;

private:
    QFontMetricsF _metrics;
    QHash<QString, double> _known;
};

struct TextStyle {
    QFont font;
    QColor colour;
    // The height of a line as a multiple of the font's pixel size; 0 keeps the font's own.
    double lineHeight = 0;
    // 0: as many lines as the text needs.
    int maxLines = 0;
    // The word advances of `font`, shared by the blocks of that font; none measures every
    // paragraph whole.
    std::shared_ptr<TextWidths> widths = {};
};

class TextBlock {
public:
    TextBlock() = default;
    TextBlock(QString text, TextStyle style) : _text(std::move(text)), _style(std::move(style)) {}

    const QString& text() const { return _text; }
    const TextStyle& style() const { return _style; }
    bool empty() const { return _text.isEmpty(); }

    // The lines shown at that width, the last one cut with an ellipsis when the text goes on.
    QStringList lines(double width) const;
    double height(double width) const;
    void draw(QPainter& painter, QPointF topLeft, double width) const;

private:
    double lineBox() const;
    // How many lines it takes at that width, without making their texts.
    std::size_t lineCount(double width) const;
    // Where each line starts and how long it is, the line that shows the text goes on included.
    std::vector<std::pair<int, int>> spansAt(const QString& text, double width) const;
    QStringList layOut(double width) const;

    QString _text;
    TextStyle _style;
    // The lines at the width asked last: a block is measured and drawn at one width, and its
    // text and style never change.
    mutable double _laidOutWidth = -1;
    mutable QStringList _laidOut;
    mutable double _lineBox = -1;
};

}  // namespace velka::app
