#include "components/choice_menu.hpp"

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

#include <algorithm>
#include <memory>

namespace velka::app {

namespace {

constexpr int kRadius = 9;
constexpr int kInset = 4;
constexpr int kSide = 12;
constexpr int kGap = 10;
constexpr int kPictureRadius = 6;

class ChoiceLayer;

class ChoiceRow final : public QWidget, public AccessibleView {
public:
    ChoiceRow(ChoiceEntry entry, int index, int pictureSize, ChoiceLayer& layer, QWidget* parent)
        : QWidget(parent), _entry(std::move(entry)), _index(index), _pictureSize(pictureSize), _layer(layer) {
        installViewAccessibility();
        setObjectName(QStringLiteral("choiceRow"));
        setFixedHeight(kChoiceRowHeight);
        setAccessibleName(_entry.detail.isEmpty() ? _entry.label : _entry.label + QStringLiteral(", ") + _entry.detail);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    const ChoiceEntry& entry() const { return _entry; }
    QString detailText() const { return QStringLiteral("  \u00b7  ") + _entry.detail; }
    void setLit(bool lit) {
        _lit = lit;
        update();
    }
    // The width its content needs.
    int needed() const {
        QFont small = font();
        small.setPixelSize(11);
        int width = 2 * kSide + QFontMetrics(font()).horizontalAdvance(_entry.label);
        if (!_entry.picture.isNull()) width += _pictureSize + kGap;
        if (!_entry.detail.isEmpty()) width += QFontMetrics(small).horizontalAdvance(detailText());
        return width + 26;
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::MenuItem; }
    QAccessible::State accessibleState() const override {
        QAccessible::State state;
        state.checkable = true;
        state.checked = _entry.checked;
        state.focused = _lit;
        return state;
    }
    bool accessiblePress() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ChoiceEntry _entry;
    int _index;
    int _pictureSize;
    ChoiceLayer& _layer;
    bool _lit = false;
};

class ChoicePanel final : public QWidget {
public:
    explicit ChoicePanel(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("choiceMenu"));
        setAccessibleName(QStringLiteral("Menu"));
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 110));
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 6);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeColors colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        painter.fillPath(box, colors.menuFill);
        painter.setPen(QPen(colors.menuBorder, 1));
        painter.drawPath(box);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// Covers the window while the menu is open: a click outside the panel dismisses it and reaches
// nothing beneath.
class ChoiceLayer final : public QWidget {
public:
    ChoiceLayer(QWidget* window, QWidget* anchor, std::vector<ChoiceEntry> entries, int pictureSize)
        : QWidget(window), _anchor(anchor), _promise(std::make_shared<QPromise<std::optional<int>>>()) {
        setObjectName(QStringLiteral("choiceLayer"));
        _promise->start();
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
        _panel = new ChoicePanel(this);
        auto* column = new QVBoxLayout(_panel);
        column->setContentsMargins(1, kInset, 1, kInset);
        column->setSpacing(0);
        int width = anchor->width();
        for (std::size_t index = 0; index < entries.size(); ++index) {
            auto* row = new ChoiceRow(entries[index], int(index), pictureSize, *this, _panel);
            column->addWidget(row);
            width = std::max(width, row->needed());
            _rows.push_back(row);
        }
        _panel->setFixedSize(std::min(width, window->width()), int(entries.size()) * kChoiceRowHeight + 2 * kInset);
        placePanel();
        connect(anchor, &QObject::destroyed, this, [this] { finish(std::nullopt); });
        _focusBefore = QApplication::focusWidget();
        show();
        raise();
        setFocus(Qt::PopupFocusReason);
        for (std::size_t at = 0; at < _rows.size(); ++at)
            if (_rows[at]->entry().checked) light(int(at));
    }
    ~ChoiceLayer() override {
        if (!_promise->future().isFinished()) {
            _promise->addResult(std::optional<int>());
            _promise->finish();
        }
    }

    QFuture<std::optional<int>> future() const { return _promise->future(); }
    void light(int index) {
        _lit = index;
        for (std::size_t at = 0; at < _rows.size(); ++at) _rows[at]->setLit(int(at) == index);
    }
    void finish(std::optional<int> chosen) {
        if (_promise->future().isFinished()) return;
        _promise->addResult(chosen);
        _promise->finish();
        hide();
        if (_focusBefore) _focusBefore->setFocus(Qt::PopupFocusReason);
        deleteLater();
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
        const int count = int(_rows.size());
        switch (event->key()) {
            case Qt::Key_Escape: finish(std::nullopt); return;
            case Qt::Key_Down:
                if (count) light((_lit + 1) % count);
                return;
            case Qt::Key_Up:
                if (count) light(_lit <= 0 ? count - 1 : _lit - 1);
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                if (_lit >= 0) finish(_lit);
                return;
            default: event->accept();
        }
    }

private:
    // Below the control, its left edges aligned; above it when there is no room below.
    void placePanel() {
        if (!_anchor) return;
        const QPoint below = _anchor->mapTo(parentWidget(), QPoint(0, _anchor->height() + 4));
        int y = below.y();
        if (y + _panel->height() > height()) {
            const int above = _anchor->mapTo(parentWidget(), QPoint(0, 0)).y() - 4 - _panel->height();
            y = above >= 0 ? above : std::max(0, height() - _panel->height());
        }
        const int x = std::clamp(below.x(), 0, std::max(0, width() - _panel->width()));
        _panel->move(x, y);
    }

    QPointer<QWidget> _anchor;
    QPointer<QWidget> _focusBefore;
    std::shared_ptr<QPromise<std::optional<int>>> _promise;
    ChoicePanel* _panel = nullptr;
    std::vector<ChoiceRow*> _rows;
    int _lit = -1;
};

bool ChoiceRow::accessiblePress() {
    _layer.finish(_index);
    return true;
}

void ChoiceRow::enterEvent(QEnterEvent*) { _layer.light(_index); }

void ChoiceRow::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (rect().contains(event->position().toPoint())) _layer.finish(_index);
}

void ChoiceRow::paintEvent(QPaintEvent*) {
    const ThemeColors colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_lit) painter.fillRect(rect().adjusted(3, 0, -3, 0), colors.menuHover);
    int x = kSide;
    if (!_entry.picture.isNull()) {
        const QRect box(x, (height() - _pictureSize) / 2, _pictureSize, _pictureSize);
        QPainterPath corners;
        corners.addRoundedRect(box, kPictureRadius, kPictureRadius);
        painter.save();
        painter.setClipPath(corners);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Covers its box: the shorter side fills it, the rest is cut off.
        const QSize cover = _entry.picture.size().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawPixmap(QRect(box.center() - QPoint(cover.width() / 2, cover.height() / 2), cover), _entry.picture);
        painter.restore();
        x += _pictureSize + kGap;
    }
    const int checkRoom = _entry.checked ? 24 : 0;
    painter.setPen(colors.menuLabel);
    const QFontMetrics metrics(font());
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
    if (auto* open = dynamic_cast<ChoiceLayer*>(openChoiceMenu(anchor))) open->finish(std::nullopt);
    auto* layer = new ChoiceLayer(window, anchor, std::move(entries), pictureSize);
    return layer->future();
}

QWidget* openChoiceMenu(const QWidget* place) {
    if (!place) return nullptr;
    for (auto* child : place->window()->findChildren<QWidget*>(QStringLiteral("choiceLayer"), Qt::FindDirectChildrenOnly))
        if (dynamic_cast<ChoiceLayer*>(child) && child->isVisible()) return child;
    return nullptr;
}

}  // namespace velka::app
