#include "dialogs/dialog_text.hpp"

#include "theme/theme.hpp"

#include <QLabel>

namespace velka::app {

QLabel* wrappedLine(const QString& text, const QColor& colour, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: %2px;")
                             .arg(sheetColor(colour))
                             .arg(pixelSize));
    return label;
}

}  // namespace velka::app
