/*
 * Draws the application's tabs and gives them, their strip and the page buttons an interface that
 * assistive technology can read. Each constructor installs the same factory, which chooses the
 * interface by the object's class. The interfaces keep no copy of the selection: they ask the
 * widget each time, so the widget must hold the new value before `tellSelected` announces a
 * change. A tap and an accessible press of a `TabButton` both end in `activate()`, which runs the
 * callback its owner set.
 */
#include "components/tab_strip.hpp"

#include "components/accessible_roles.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace velka::app {

namespace {

class AccessibleTabButton final : public QAccessibleWidget {
public:
    // The role is settled here once, which holds because a button's kind is set only in its
    // constructor.
    explicit AccessibleTabButton(TabButton* tab)
        : QAccessibleWidget(tab, tab->kind() == TabButton::Kind::tab ? QAccessible::PageTab : QAccessible::Button) {}

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        // A lone button stays without the selectable flag; otherwise it would be read out as a tab
        // that is not selected.
        if (button().kind() == TabButton::Kind::tab) {
            state.selectable = true;
            state.selected = button().selected();
        }
        return state;
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) button().activate();
        else QAccessibleWidget::doAction(action);
    }

private:
    TabButton& button() const { return *static_cast<TabButton*>(widget()); }
};

class AccessiblePageButton final : public QAccessibleWidget {
public:
    explicit AccessiblePageButton(PageButton* button) : QAccessibleWidget(button, QAccessible::PageTab) {}

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<PageButton*>(widget())->isChecked();
        return state;
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& action) override {
        // `click()` toggles the button and emits its signals just as the pointer does, so
        // listeners need no second path.
        if (action == pressAction()) static_cast<PageButton*>(widget())->click();
        else QAccessibleWidget::doAction(action);
    }
};

// Null for an object of another class lets Qt go on to the next factory.
QAccessibleInterface* tabsInterface(const QString&, QObject* object) {
    if (auto* strip = qobject_cast<TabStrip*>(object)) return new QAccessibleWidget(strip, QAccessible::PageTabList);
    if (auto* tab = qobject_cast<TabButton*>(object)) return new AccessibleTabButton(tab);
    if (auto* page = qobject_cast<PageButton*>(object)) return new AccessiblePageButton(page);
    return nullptr;
}

// The event's flags name which state changed, not its new value, so `selected` is set for a
// deselected tab too.
void tellSelected(QWidget* widget) {
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

TabStrip::TabStrip(QString name, QWidget* parent) : QWidget(parent) {
    installAccessibleFactory(tabsInterface);
    setAccessibleName(name);
}

TabButton::TabButton(Kind kind, QString shown, QString name, TabColors colors, QWidget* parent)
    : TapTarget(parent), _kind(kind), _shown(std::move(shown)), _colors(colors) {
    installAccessibleFactory(tabsInterface);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(name);
    QFont font = this->font();
    font.setPixelSize(_kind == Kind::button ? 16 : 13);
    font.setWeight(QFont::DemiBold);
    setFont(font);
}

void TabButton::setLabel(QString shown, QString name) {
    // Both are compared, since the drawn text can stay the same while the name changes, or the
    // other way round.
    if (shown == _shown && name == accessibleName()) return;
    _shown = std::move(shown);
    setAccessibleName(name);
    updateGeometry();
    update();
}

void TabButton::setSelected(bool selected) {
    // Setting the same value again must not send a second announcement.
    if (selected == _selected) return;
    _selected = selected;
    update();
    tellSelected(this);
}

void TabButton::activate() {
    if (_tap) _tap();
}

QSize TabButton::sizeHint() const {
    const int text = fontMetrics().horizontalAdvance(_shown);
    // The rest is side padding: a text 40 pixels across makes a tab 68 wide and a lone button 60.
    return QSize(text + (_kind == Kind::button ? 20 : 28), 32);
}

void TabButton::keyPressEvent(QKeyEvent* event) {
    // Only the tabs of a strip take keys.
    if (!_move) return QWidget::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_Right: return _move(+1);
        case Qt::Key_Left: return _move(-1);
        default: TapTarget::keyPressEvent(event);
    }
}

void TabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::transparent;
    QColor text = _colors.text;
    // Selection wins over hover: a selected tab looks the same under the pointer.
    if (_selected) {
        fill = _colors.selectedFill;
        text = _colors.selectedText;
    } else if (hovered()) {
        fill = _colors.hoveredFill;
        text = _colors.hoveredText;
    }
    painter.setPen(hasFocus() ? QPen(_colors.focus, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    // The half-pixel inset centres the one-pixel focus line on whole pixels and keeps it inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter, _shown);
}

PageButton::PageButton(QString glyph, QString name, QWidget* parent) : QPushButton(glyph + "\n" + name, parent) {
    installAccessibleFactory(tabsInterface);
    setAccessibleName(name);
    setCheckable(true);
    // `toggled` comes for checking and unchecking alike, so the page that loses its check is
    // announced as well.
    connect(this, &QPushButton::toggled, this, [this] { tellSelected(this); });
}

}  // namespace velka::app
