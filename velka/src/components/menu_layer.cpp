/*
 * Runs a menu as a layer over the whole window and gives its outcome through a future: the index
 * of the chosen row, or none. Rows pass hover and clicks to the layer by index, and the layer
 * tells each row whether it is lit. A choice, Escape, a press outside the panel and the end of the
 * source widget all lead to `finish`, which takes effect once. Until `open` has run, the layer
 * knows no panel and no rows.
 */
#include "components/menu_layer.hpp"

#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace velka::app {

namespace {
constexpr int kPanelRadius = 9;
}  // namespace

// The inner `max` keeps the upper bound from falling below the lower one, which `std::clamp` does
// not allow. In a room of 200, a box of 50 at 180 goes to 150, and a box of 250 goes to 0.
int keptWithin(int at, int length, int room) { return std::clamp(at, 0, std::max(0, room - length)); }

MenuPanelFrame::MenuPanelFrame(QWidget* parent, const QString& name) : QWidget(parent) {
    setObjectName(name);
    setAccessibleName(QStringLiteral("Menu"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(themeColors().menuShadow);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);
}

void MenuPanelFrame::paintEvent(QPaintEvent*) {
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // Half a pixel in on each side, the one-pixel border runs through pixel centres and is not cut
    // off at the widget's edge.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
    painter.fillPath(box, colors.menuFill);
    painter.setPen(QPen(colors.menuBorder, 1));
    painter.drawPath(box);
}

// An ignored press would pass on to the parent widget, and a layer that gets one closes the menu.
void MenuPanelFrame::mousePressEvent(QMouseEvent* event) { event->accept(); }
void MenuPanelFrame::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

MenuRowBase::MenuRowBase(MenuLayerBase& layer, int index, QWidget* parent, const QString& name, int height)
    : QWidget(parent), _layer(layer), _index(index) {
    installViewAccessibility();
    setObjectName(name);
    setFixedHeight(height);
    setAttribute(Qt::WA_Hover);
}

QAccessible::State MenuRowBase::accessibleState() const {
    QAccessible::State state;
    state.disabled = !choosable();
    state.focused = isLit();
    return state;
}

bool MenuRowBase::accessiblePress() {
    if (!choosable()) return false;
    _layer.choose(_index);
    return true;
}

void MenuRowBase::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    _layer.light(choosable() ? _index : -1);
}

void MenuRowBase::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MenuRowBase::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The release comes to the row that was pressed even if the pointer has left it, so letting go
    // elsewhere chooses nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _layer.choose(_index);
}

int stackMenuRows(QWidget* panel, const std::vector<MenuRowBase*>& rows, int rowHeight) {
    // Room above the first row and below the last, inside the border.
    constexpr int kInset = 4;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(1, kInset, 1, kInset);
    column->setSpacing(0);
    for (auto* row : rows) column->addWidget(row);
    // Three rows of 30 take 3 * 30 + 2 * 4 = 98.
    return int(rows.size()) * rowHeight + 2 * kInset;
}

MenuLayerBase::MenuLayerBase(QWidget* window, const QString& name)
    : QWidget(window), _promise(std::make_shared<QPromise<std::optional<int>>>()) {
    setObjectName(name);
    _promise->start();
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
}

MenuLayerBase::~MenuLayerBase() {
    // A layer destroyed while still open, say along with its window, answers none, so whoever
    // waits on the future still gets a result.
    if (!_promise->future().isFinished()) {
        _promise->addResult(std::optional<int>());
        _promise->finish();
    }
}

void MenuLayerBase::open(QWidget* panel, std::vector<MenuRowBase*> rows, QWidget* source) {
    _panel = panel;
    _rows = std::move(rows);
    placePanel();
    if (source) connect(source, &QObject::destroyed, this, [this] { finish(std::nullopt); });
    // The keys go to the menu while it is open, and back where they were once it closes.
    _focusBefore = QApplication::focusWidget();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

void MenuLayerBase::finish(std::optional<int> chosen) {
    // Hiding the layer and moving the focus can run other code before the promise is finished; the
    // flag turns away a second call made in that time.
    if (_finishing || _promise->future().isFinished()) return;
    _finishing = true;
    // The menu leaves the window before whoever waits hears the choice: a dialog the choice
    // opens lays itself over the window as it stands, without the menu.
    hide();
    if (_focusBefore) _focusBefore->setFocus(Qt::PopupFocusReason);
    _promise->addResult(chosen);
    _promise->finish();
    // The call may come from one of this layer's own event handlers or a row's, so the layer must
    // outlive it.
    deleteLater();
}

void MenuLayerBase::choose(int index) {
    if (index < 0 || std::size_t(index) >= _rows.size() || !_rows[std::size_t(index)]->choosable()) return;
    finish(index);
}

void MenuLayerBase::light(int index) {
    _lit = index;
    // An index of -1 matches no row, so it puts out whichever was lit.
    for (std::size_t at = 0; at < _rows.size(); ++at) _rows[at]->setLit(int(at) == index);
}

bool MenuLayerBase::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        if (_panel) placePanel();
    }
    // The window still handles its own resize.
    return false;
}

void MenuLayerBase::mousePressEvent(QMouseEvent* event) {
    event->accept();
    finish(std::nullopt);
}

void MenuLayerBase::keyPressEvent(QKeyEvent* event) {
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

// The next row that can be chosen, round the ends; from none, Down lights the first and Up the last.
void MenuLayerBase::step(int by) {
    const int count = int(_rows.size());
    // At most one full round: if no row can be chosen, the lit row stays as it was, and an empty
    // menu never reaches the division by `count`.
    for (int tried = 1, at = _lit; tried <= count; ++tried) {
        // Adding `count` keeps the sum from going negative. With 4 rows, Up from row 0 gives (0 -
        // 1 + 4) % 4 = 3; from none, Down gives (-1 + 1 + 4) % 4 = 0, and Up starts from 4 and
        // gives 3.
        at = ((at < 0 && by < 0 ? count : at) + by + count) % count;
        if (_rows[std::size_t(at)]->choosable()) return light(at);
    }
}

}  // namespace velka::app
