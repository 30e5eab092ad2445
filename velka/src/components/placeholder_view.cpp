/*
 * Fills itself with one background colour; a QWidget subclass needs WA_StyledBackground for a
 * style sheet to paint it.
 */
#include "components/placeholder_view.hpp"

#include "theme/theme.hpp"

namespace velka::app {

PlaceholderView::PlaceholderView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background: %1;").arg(sheetColor(ThemeColors{}.empty)));
}

}  // namespace velka::app
