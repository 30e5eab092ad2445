#pragma once
// The board view of the category shown. Its place only, for now.

#include "components/placeholder_view.hpp"

namespace velka::app {

class Board final : public PlaceholderView {
    Q_OBJECT

public:
    explicit Board(QWidget* parent = nullptr);
};

}  // namespace velka::app
