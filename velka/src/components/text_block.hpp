#pragma once
// A paragraph the application lays out and paints itself: wrapped at words, at most a number
// of lines with an ellipsis where it is cut, and a line height given as a multiple of the
// font's size.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

class QPainter;

namespace velka::app {

struct TextStyle {
    QFont font;
    QColor colour;
    // The height of a line as a multiple of the font's pixel size; 0 keeps the font's own.
    double lineHeight = 0;
    // 0: as many lines as the text needs.
    int maxLines = 0;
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
    QStringList layOut(double width) const;

    QString _text;
    TextStyle _style;
    // The lines at the width asked last: a block is measured and drawn at one width, and its
    // text and style never change.
    mutable double _laidOutWidth = -1;
    mutable QStringList _laidOut;
};

}  // namespace velka::app
