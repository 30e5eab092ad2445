#include "components/popup_menu.hpp"

#include "components/accessible_view.hpp"
#include "theme/theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace velka::app {

namespace {

constexpr int kMenuRadius = 9;
constexpr int kMenuPadding = 9;
constexpr int kMenuGlyphBox = 13;
constexpr int kMenuGlyphGap = 10;
// Room above the first row and below the last, inside the border.
constexpr int kMenuInset = 4;

class MenuLayer;

// One row: the glyph in its box, then the label; a row with a reason is grey and cannot be
// chosen, and tells the reason as its tooltip.
class MenuRowView final : public QWidget, public AccessibleView {
public:
    MenuRowView(MenuLine line, int index, MenuLayer& layer, QWidget* parent);

    bool choosable() const { return !_line.reason; }
    void setLit(bool lit) {
        _lit = lit;
        update();
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::MenuItem; }
    QAccessible::State accessibleState() const override {
        QAccessible::State state;
        state.disabled = !choosable();
        state.focused = _lit;
        return state;
    }
    bool accessiblePress() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    MenuLine _line;
    int _index;
    MenuLayer& _layer;
    bool _lit = false;
    QString _glyphFamily;
};

// The panel of rows, raised over the window.
class MenuPanel final : public QWidget, public AccessibleView {
public:
    explicit MenuPanel(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("menu"));
        setAccessibleName(QStringLiteral("Menu"));
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 110));
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 6);
        setGraphicsEffect(shadow);
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::PopupMenu; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeColors colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMenuRadius, kMenuRadius);
        painter.fillPath(box, colors.menuFill);
        painter.setPen(QPen(colors.menuBorder, 1));
        painter.drawPath(box);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// Covers the window while the menu is open: a click anywhere outside the panel dismisses it
// and reaches nothing beneath.
class MenuLayer final : public QWidget {
public:
    MenuLayer(QWidget* window, QWidget* place, QPoint point, std::vector<MenuLine> lines)
        : QWidget(window), _place(place), _promise(std::make_shared<QPromise<std::optional<int>>>()) {
        setObjectName(QStringLiteral("menuLayer"));
        _promise->start();
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
        _panel = new MenuPanel(this);
        auto* column = new QVBoxLayout(_panel);
        column->setContentsMargins(1, kMenuInset, 1, kMenuInset);
        column->setSpacing(0);
        for (std::size_t index = 0; index < lines.size(); ++index) {
            auto* row = new MenuRowView(lines[index], int(index), *this, _panel);
            column->addWidget(row);
            _rows.push_back(row);
        }
        _panel->setFixedSize(kMenuWidth, int(lines.size()) * kMenuRowHeight + 2 * kMenuInset);
        _point = point;
        placePanel();
        // The view it was opened from going away dismisses it.
        if (place) connect(place, &QObject::destroyed, this, [this] { finish(std::nullopt); });
        // The keys go to the menu while it is open, and back where they were once it closes.
        _focusBefore = QApplication::focusWidget();
        show();
        raise();
        setFocus(Qt::PopupFocusReason);
    }
    ~MenuLayer() override {
        if (!_promise->future().isFinished()) {
            _promise->addResult(std::optional<int>());
            _promise->finish();
        }
    }

    QFuture<std::optional<int>> future() const { return _promise->future(); }

    void choose(int index) {
        if (index < 0 || std::size_t(index) >= _rows.size() || !_rows[std::size_t(index)]->choosable()) return;
        finish(index);
    }
    void light(int index) {
        _lit = index;
        for (std::size_t at = 0; at < _rows.size(); ++at) _rows[at]->setLit(int(at) == index);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            placePanel();
        }
        return false;
    }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        finish(std::nullopt);
    }
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Escape: finish(std::nullopt); return;
            case Qt::Key_Down: step(1); return;
            case Qt::Key_Up: step(-1); return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                if (_lit >= 0) choose(_lit);
                return;
            default: event->accept();
        }
    }

private:
    void step(int by) {
        const int count = int(_rows.size());
        for (int tried = 1, at = _lit; tried <= count; ++tried) {
            at = ((at < 0 && by < 0 ? count : at) + by + count) % count;
            if (_rows[std::size_t(at)]->choosable()) return light(at);
        }
    }
    void placePanel() {
        // Kept inside the window: moved left and up as far as it must, never past the corner.
        const int x = std::clamp(_point.x(), 0, std::max(0, width() - _panel->width()));
        const int y = std::clamp(_point.y(), 0, std::max(0, height() - _panel->height()));
        _panel->move(x, y);
    }
public:
    void finish(std::optional<int> chosen) {
        if (_promise->future().isFinished()) return;
        _promise->addResult(chosen);
        _promise->finish();
        hide();
        if (_focusBefore) _focusBefore->setFocus(Qt::PopupFocusReason);
        deleteLater();
    }

private:
    QPointer<QWidget> _place;
    QPointer<QWidget> _focusBefore;
    std::shared_ptr<QPromise<std::optional<int>>> _promise;
    MenuPanel* _panel = nullptr;
    std::vector<MenuRowView*> _rows;
    QPoint _point;
    int _lit = -1;
};

MenuRowView::MenuRowView(MenuLine line, int index, MenuLayer& layer, QWidget* parent)
    : QWidget(parent), _line(std::move(line)), _index(index), _layer(layer), _glyphFamily(velkaTheme().glyphFamily) {
    installViewAccessibility();
    setObjectName(QStringLiteral("menuRow"));
    setFixedHeight(kMenuRowHeight);
    setAccessibleName(_line.label);
    if (_line.reason) {
        setToolTip(*_line.reason);
        setAccessibleDescription(*_line.reason);
    } else {
        setCursor(Qt::PointingHandCursor);
    }
    setAttribute(Qt::WA_Hover);
}

bool MenuRowView::accessiblePress() {
    if (!choosable()) return false;
    _layer.choose(_index);
    return true;
}

void MenuRowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    _layer.light(choosable() ? _index : -1);
}

void MenuRowView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _layer.choose(_index);
}

void MenuRowView::paintEvent(QPaintEvent*) {
    const ThemeColors colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (_lit && choosable()) painter.fillRect(rect(), colors.menuHover);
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
