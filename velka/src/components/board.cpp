#include "components/board.hpp"

namespace velka::app {

Board::Board(QWidget* parent) : PlaceholderView(parent) { setObjectName(QStringLiteral("board")); }

}  // namespace velka::app
