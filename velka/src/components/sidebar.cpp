#include "components/sidebar.hpp"

namespace velka::app {

Sidebar::Sidebar(QWidget* parent) : PlaceholderView(parent) { setObjectName(QStringLiteral("sidebar")); }

}  // namespace velka::app
