/*
 * Shows a pop-up list of choices at a control and hands back the outcome as a future.
 * showChoiceMenu closes a menu already open in the window, then builds a layer whose panel holds
 * one row per entry, in entry order. Each row measures the width it needs before the panel gets
 * its size, and later paints itself within whatever width it was given, shortening text that does
 * not fit. Measuring and painting share the same margins, gap and small font, so a change to one
 * must be made in the other.
 */
#include "components/choice_menu.hpp"

#include "components/accessible_view.hpp"
#include "components/menu_layer.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>

namespace velka::app {

namespace {

constexpr int kSide = 12;
constexpr int kGap = 10;
constexpr int kPictureRadius = 6;

class ChoiceRow final : public MenuRowBase {
public:
    ChoiceRow(ChoiceEntry entry, int index, int pictureSize, MenuLayerBase& layer, QWidget* parent)
        : MenuRowBase(layer, index, parent, QStringLiteral("choiceRow"), kChoiceRowHeight),
          _entry(std::move(entry)),
          _pictureSize(pictureSize) {
        // Joined with a comma for screen readers, where the painted row puts a dot between label
        // and detail.
        setAccessibleName(_entry.detail.isEmpty() ? _entry.label : _entry.label + QStringLiteral(", ") + _entry.detail);
        setCursor(Qt::PointingHandCursor);
    }
    const ChoiceEntry& entry() const { return _entry; }
    QString detailText() const { return QStringLiteral("  \u00b7  ") + _entry.detail; }
    // The width its content needs.
    int needed() const {
        // Must stay the font size paintEvent uses for the detail, or the measured width no longer
        // fits the text.
        QFont small = font();
        small.setPixelSize(11);
        int width = 2 * kSide + QFontMetrics(font()).horizontalAdvance(_entry.label);
        if (!_entry.picture.isNull()) width += _pictureSize + kGap;
        if (!_entry.detail.isEmpty()) width += QFontMetrics(small).horizontalAdvance(detailText());
        // Covers the 24 pixels a tick takes, checked or not. A label of 80, a picture of 32 and a
        // detail of 50 need 24 + 80 + 42 + 50 + 26 = 222.
        return width + 26;
    }
    QAccessible::State accessibleState() const override {
        QAccessible::State state = MenuRowBase::accessibleState();
        state.checkable = true;
        state.checked = _entry.checked;
        return state;
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ChoiceEntry _entry;
    int _pictureSize;
};

// Opened below the control that offers it.
class ChoiceLayer final : public MenuLayerBase {
public:
    ChoiceLayer(QWidget* window, QWidget* anchor, std::vector<ChoiceEntry> entries, int pictureSize)
        : MenuLayerBase(window, QStringLiteral("choiceLayer")), _anchor(anchor) {
        auto* panel = new MenuPanelFrame(this, QStringLiteral("choiceMenu"));
        // At least as wide as the control, growing to the widest row, but capped at the window: a
        // control of 120 and rows of 150 and 210 give 210, or 180 in a window of 180.
        int width = anchor->width();
        std::vector<MenuRowBase*> rows;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            auto* row = new ChoiceRow(entries[index], int(index), pictureSize, *this, panel);
            width = std::max(width, row->needed());
            rows.push_back(row);
        }
        panel->setFixedSize(std::min(width, window->width()), stackMenuRows(panel, rows, kChoiceRowHeight));
        open(panel, std::move(rows), anchor);
        // Goes by entries, which the rows only copied, because rows has been moved away by now.
        for (std::size_t at = 0; at < entries.size(); ++at)
            if (entries[at].checked) light(int(at));
    }

protected:
    // Below the control, its left edges aligned; above it when there is no room below.
    void placePanel() override {
        // The control can be destroyed while the menu is open; the panel then stays where it is.
        if (!_anchor) return;
        const QPoint below = _anchor->mapTo(parentWidget(), QPoint(0, _anchor->height() + 4));
        int y = below.y();
        if (y + panel()->height() > height()) {
            // In a layer 600 high, a control from 500 to 530 and a panel of 200 give 534 + 200 >
            // 600, so the panel goes to 296. A panel of 520 fits neither way and is pushed up to
            // 80, over the control.
            const int above = _anchor->mapTo(parentWidget(), QPoint(0, 0)).y() - 4 - panel()->height();
            y = above >= 0 ? above : std::max(0, height() - panel()->height());
        }
        panel()->move(keptWithin(below.x(), panel()->width(), width()), y);
    }

private:
    QPointer<QWidget> _anchor;
};

void ChoiceRow::paintEvent(QPaintEvent*) {
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isLit()) painter.fillRect(rect().adjusted(3, 0, -3, 0), colors.menuHover);
    int x = kSide;
    if (!_entry.picture.isNull()) {
        const QRect box(x, (height() - _pictureSize) / 2, _pictureSize, _pictureSize);
        QPainterPath corners;
        corners.addRoundedRect(box, kPictureRadius, kPictureRadius);
        // The rounded clip must end with the picture, or it would cut away the text drawn after
        // it.
        painter.save();
        painter.setClipPath(corners);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Covers its box: the shorter side fills it, the rest is cut off.
        const QSize cover = _entry.picture.size().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // A 200 by 100 picture in a box of 40 is drawn 80 by 40, losing about 20 at each side.
        painter.drawPixmap(QRect(box.center() - QPoint(cover.width() / 2, cover.height() / 2), cover), _entry.picture);
        painter.restore();
        x += _pictureSize + kGap;
    }
    const int checkRoom = _entry.checked ? 24 : 0;
    painter.setPen(colors.menuLabel);
    const QFontMetrics metrics(font());
    // The label takes its room first and the detail gets what is left, possibly nothing.
    const QString label = metrics.elidedText(_entry.label, Qt::ElideRight, width() - x - kSide - checkRoom);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    x += metrics.horizontalAdvance(label);
    if (!_entry.detail.isEmpty()) {
        QFont small = font();
        small.setPixelSize(11);
        painter.setFont(small);
        painter.setPen(colors.muted);
        const QString detail = QFontMetrics(small).elidedText(detailText(), Qt::ElideRight,
                                                              std::max(0, width() - x - kSide - checkRoom));
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, detail);
    }
    if (_entry.checked) {
        // A drawn tick: no font is needed for it.
        QPen pen(colors.primary, 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const double right = width() - kSide;
        const double middle = height() / 2.0;
        QPainterPath tick;
        tick.moveTo(right - 13, middle);
        tick.lineTo(right - 8.5, middle + 4.5);
        tick.lineTo(right, middle - 5);
        painter.drawPath(tick);
    }
}

}  // namespace

QFuture<std::optional<int>> showChoiceMenu(QWidget* anchor, std::vector<ChoiceEntry> entries, int pictureSize) {
    if (!anchor || entries.empty()) return QtFuture::makeReadyFuture(std::optional<int>());
    QWidget* window = anchor->window();
    // Ends the earlier menu without a choice, so its caller is answered before the new one opens.
    if (auto* open = dynamic_cast<ChoiceLayer*>(openChoiceMenu(anchor))) open->finish(std::nullopt);
    auto* layer = new ChoiceLayer(window, anchor, std::move(entries), pictureSize);
    return layer->future();
}

QWidget* openChoiceMenu(const QWidget* place) {
    if (!place) return nullptr;
    // ChoiceLayer has no Q_OBJECT, so it is found by object name and confirmed with dynamic_cast.
    // A hidden layer does not count as open.
    for (auto* child : place->window()->findChildren<QWidget*>(QStringLiteral("choiceLayer"), Qt::FindDirectChildrenOnly))
        if (dynamic_cast<ChoiceLayer*>(child) && child->isVisible()) return child;
    return nullptr;
}

}  // namespace velka::app
