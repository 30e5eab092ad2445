#include "components/placeholder_view.hpp"

namespace velka::app {

PlaceholderView::PlaceholderView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background: #0f1620;"));
}

}  // namespace velka::app
