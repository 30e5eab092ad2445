#pragma once
// Rows of widgets that wrap at the width they are given, inside the layout's margins.

#include <QLayout>

#include <vector>

namespace velka::app {

class FlowLayout final : public QLayout {
public:
    // `across` between the widgets of a row, `down` between rows; `inLine` places a widget
    // shorter than its row at the row's top, centre or bottom.
    FlowLayout(QWidget* parent, int across, int down, Qt::Alignment inLine = Qt::AlignTop);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override { _items.push_back(item); }
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    // Places the items in the rectangle (inside the margins) and gives the height they take.
    int place(const QRect& inside, bool apply) const;

    int _across;
    int _down;
    Qt::Alignment _inLine;
    std::vector<QLayoutItem*> _items;
};

}  // namespace velka::app
