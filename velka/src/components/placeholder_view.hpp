#pragma once
// A panel that holds the place of a view still to come: its background and nothing more.

#include <QWidget>

namespace velka::app {

class PlaceholderView : public QWidget {
    Q_OBJECT

public:
    explicit PlaceholderView(QWidget* parent = nullptr);
};

}  // namespace velka::app
