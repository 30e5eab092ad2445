#include "components/wordmark.hpp"

#include "theme/theme.hpp"

#include <QFont>

namespace velka::app {

Wordmark::Wordmark(double size, QWidget* parent) : QLabel(parent), _size(size) {
    setObjectName(QStringLiteral("wordmark"));
    setTextFormat(Qt::RichText);
    const ScreenColors colors;
    setText(QStringLiteral("<span style=\"color:%1\">velka</span><span style=\"color:%2\">.</span>")
                .arg(colors.strong.name(), colors.accent.name()));
    QFont font(QStringLiteral("Space Grotesk"));
    font.setPixelSize(qRound(size));
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    setFont(font);
    // The application's style sheet sizes every text, over a widget's own font: the mark's
    // size and face are said the same way (its letter spacing stays the font's).
    setStyleSheet(QStringLiteral("font-family: \"Space Grotesk\"; font-size: %1px; font-weight: 700;").arg(qRound(size)));
    // Line height 1: the label is as tall as the font's size, no taller.
    setMinimumHeight(qRound(size));
}

}  // namespace velka::app
