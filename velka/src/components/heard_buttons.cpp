/*
 * Gives Qt's accessibility layer its own interfaces for page tabs, check boxes, radio buttons and
 * other checkable buttons, so that a screen reader's action ends in click(). heardInterface is the
 * factory: it looks at a widget's marker property and type and either builds an interface or
 * returns null, leaving the widget to others. The constructors and the two free functions install
 * that factory, and hearAsPageTabList also sets the marker property.
 */
#include "components/heard_buttons.hpp"

#include "components/accessible_roles.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <utility>

namespace velka::app {

namespace {

constexpr char kHeardAs[] = "velkaHeardAs";
constexpr char kPageTabList[] = "pageTabList";

// The button's words as shown, without the "&" that marks a shortcut letter.
QString buttonWords(const QAbstractButton* button) {
    if (!button->accessibleName().isEmpty()) return button->accessibleName();
    QString words;
    const QString text = button->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and keeps what follows it: "&Open" gives "Open", "Save && close" gives
        // "Save & close". An "&" at the very end is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        words += text[i];
    }
    return words;
}

// A button as a screen reader hears it: named by its words, and offering one action, `action`,
// that does what a click does (a press, which every button answers, does the same).
class HeardButton : public QAccessibleWidget {
public:
    HeardButton(QAbstractButton* button, QAccessible::Role role, QString action)
        : QAccessibleWidget(button, role), _action(std::move(action)) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return buttonWords(button());
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        if (!button()->isEnabled()) return QAccessibleWidget::actionNames();
        return QStringList{_action} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == _action || action == pressAction()) {
            // A click, not a toggle, so the handlers of clicked run as well. A disabled button
            // takes the action and does nothing.
            if (button()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

protected:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

private:
    QString _action;
};

class HeardPageTab final : public HeardButton {
public:
    explicit HeardPageTab(QAbstractButton* button) : HeardButton(button, QAccessible::PageTab, pressAction()) {}

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }
};

// A click changes the state and runs what the control runs on a click.
class HeardCheck final : public HeardButton {
public:
    // Buttons that exclude their siblings, as radio buttons do by default, are heard as radio
    // buttons. The role is settled here, so autoExclusive must be set before the interface is
    // made.
    explicit HeardCheck(QAbstractButton* button)
        : HeardButton(button, button->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox,
                      toggleAction()) {}

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
};

QAccessibleInterface* heardInterface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const QString heard = widget->property(kHeardAs).toString();
    if (heard == QLatin1String(kPageTabList)) return new QAccessibleWidget(widget, QAccessible::PageTabList);
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button) return nullptr;
    // Must come before the checkable test below: a page tab button is checkable too and would be
    // heard as a check box.
    if (qobject_cast<PageTabButton*>(object)) return new HeardPageTab(button);
    // A button with a menu is Qt's to describe.
    if (auto* push = qobject_cast<QPushButton*>(button); push && push->menu()) return nullptr;
    if (button->isCheckable()) return new HeardCheck(button);
    return nullptr;
}

}  // namespace

void hearAsPageTabList(QWidget* strip, const QString& name) {
    installAccessibleFactory(heardInterface);
    // heardInterface reads this when Qt first asks for the strip's interface. Qt keeps the one it
    // gets, so the strip must be marked before that.
    strip->setProperty(kHeardAs, QLatin1String(kPageTabList));
    strip->setAccessibleName(name);
}

PageTabButton::PageTabButton(const QString& label, QWidget* parent) : QPushButton(label, parent) {
    installAccessibleFactory(heardInterface);
    setCheckable(true);
    // buttonWords prefers this name to the text, so a later setText alone does not change what is
    // heard.
    setAccessibleName(label);
}

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    installAccessibleFactory(heardInterface);
}

RadioButton::RadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    installAccessibleFactory(heardInterface);
}

void hearChecksAsClicks() { installAccessibleFactory(heardInterface); }

}  // namespace velka::app
