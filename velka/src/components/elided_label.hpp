#pragma once
// One line of text that never asks for more width than it is given: what does not fit is cut
// with an ellipsis when it is drawn. The label keeps its whole text (for a screen reader, a
// tooltip and whoever reads it back); only the drawing is cut.

#include <QLabel>

namespace velka::app {

class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The text as drawn at the label's present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velka::app
