#pragma once
// A line that tells the person something went wrong: heard as an alert, and announced to a
// screen reader each time a new text appears.

#include <QLabel>

namespace velka::app {

class AlertLabel final : public QLabel {
    Q_OBJECT

public:
    explicit AlertLabel(QWidget* parent = nullptr);

    // Shows the text and announces it; an empty text hides the line.
    void setAlert(const QString& text);

Q_SIGNALS:
    // Each text announced, as the screen reader was told it.
    void announced(const QString& text);
};

}  // namespace velka::app
