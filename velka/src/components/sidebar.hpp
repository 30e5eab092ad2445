#pragma once
// The team sidebar: bots, their tasks, the run grid and the zoom sliders. Its place only, for now.

#include "components/placeholder_view.hpp"

namespace velka::app {

class Sidebar final : public PlaceholderView {
    Q_OBJECT

public:
    explicit Sidebar(QWidget* parent = nullptr);
};

}  // namespace velka::app
