#include "components/popup_menu.hpp"

#include "components/accessible_view.hpp"
#include "components/menu_layer.hpp"
#include "components/plain_text.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QPainter>
#include <QPromise>

#include <algorithm>

namespace velka::app {

namespace {

constexpr int kMenuPadding = 9;
constexpr int kMenuGlyphBox = 13;
constexpr int kMenuGlyphGap = 10;

// One row: the glyph in its box, then the label; a row with a reason is grey and cannot be
// chosen, and tells the reason as its tooltip.
class MenuRowView final : public MenuRowBase {
public:
    MenuRowView(MenuLine line, int index, MenuLayerBase& layer, QWidget* parent);

    bool choosable() const override { return !_line.reason; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MenuLine _line;
    QString _glyphFamily;
};

// The panel of rows, raised over the window.
class MenuPanel final : public MenuPanelFrame, public AccessibleView {
public:
    explicit MenuPanel(QWidget* parent) : MenuPanelFrame(parent, QStringLiteral("menu")) {}
    QAccessible::Role accessibleRole() const override { return QAccessible::PopupMenu; }
};

// Opened at a point in the window.
class MenuLayer final : public MenuLayerBase {
public:
    MenuLayer(QWidget* window, QWidget* place, QPoint point, std::vector<MenuLine> lines)
        : MenuLayerBase(window, QStringLiteral("menuLayer")), _point(point) {
        auto* panel = new MenuPanel(this);
        std::vector<MenuRowBase*> rows;
        for (std::size_t index = 0; index < lines.size(); ++index)
            rows.push_back(new MenuRowView(lines[index], int(index), *this, panel));
        panel->setFixedSize(kMenuWidth, stackMenuRows(panel, rows, kMenuRowHeight));
        // The view it was opened from going away dismisses it.
        open(panel, std::move(rows), place);
    }

protected:
    void placePanel() override {
        // Kept inside the window: moved left and up as far as it must, never past the corner.
        panel()->move(keptWithin(_point.x(), panel()->width(), width()),
                      keptWithin(_point.y(), panel()->height(), height()));
    }

private:
    QPoint _point;
};

MenuRowView::MenuRowView(MenuLine line, int index, MenuLayerBase& layer, QWidget* parent)
    : MenuRowBase(layer, index, parent, QStringLiteral("menuRow"), kMenuRowHeight),
      _line(std::move(line)),
      _glyphFamily(velkaTheme().glyphFamily) {
    setAccessibleName(_line.label);
    if (_line.reason) {
        setToolTip(plainToolTip(*_line.reason));
        setAccessibleDescription(*_line.reason);
    } else {
        setCursor(Qt::PointingHandCursor);
    }
}

void MenuRowView::paintEvent(QPaintEvent*) {
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (isLit() && choosable()) painter.fillRect(rect(), colors.menuHover);
    const QColor glyphColour = choosable() ? colors.menuGlyph : colors.menuDisabled;
    const QColor labelColour = choosable() ? colors.menuLabel : colors.menuDisabled;
    QFont glyphFont(_glyphFamily);
    glyphFont.setPixelSize(9);
    painter.setFont(glyphFont);
    painter.setPen(glyphColour);
    painter.drawText(QRect(kMenuPadding, 0, kMenuGlyphBox, height()), Qt::AlignCenter, _line.glyph);
    QFont labelFont = font();
    labelFont.setPixelSize(11);
    painter.setFont(labelFont);
    painter.setPen(labelColour);
    const int left = kMenuPadding + kMenuGlyphBox + kMenuGlyphGap;
    const QRect labelBox(left, 0, std::max(0, width() - left - kMenuPadding), height());
    painter.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(_line.label, Qt::ElideRight, labelBox.width()));
}

}  // namespace

QFuture<std::optional<int>> showMenuLines(QWidget* place, QPoint point, std::vector<MenuLine> lines) {
    QWidget* window = place ? place->window() : nullptr;
    if (!window) {
        QPromise<std::optional<int>> none;
        none.start();
        none.addResult(std::optional<int>());
        none.finish();
        return none.future();
    }
    // One menu at a time in a window: a new one dismisses the one open.
    if (auto* open = openMenuLayer(place)) static_cast<MenuLayer*>(open)->finish(std::nullopt);
    auto* layer = new MenuLayer(window, place, point, std::move(lines));
    return layer->future();
}

QWidget* openMenuLayer(const QWidget* place) {
    const QWidget* window = place ? place->window() : nullptr;
    if (!window) return nullptr;
    for (auto* layer : window->findChildren<QWidget*>(QStringLiteral("menuLayer"), Qt::FindDirectChildrenOnly))
        if (layer->isVisible()) return layer;
    return nullptr;
}

}  // namespace velka::app
