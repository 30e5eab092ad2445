#include "components/heard_buttons.hpp"

#include "components/accessible_roles.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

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
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        words += text[i];
    }
    return words;
}

class HeardPageTab final : public QAccessibleWidget {
public:
    explicit HeardPageTab(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::PageTab) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return buttonWords(button());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        if (!button()->isEnabled()) return QAccessibleWidget::actionNames();
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (button()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

class HeardCheck final : public QAccessibleWidget {
public:
    explicit HeardCheck(QAbstractButton* button)
        : QAccessibleWidget(button, button->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return buttonWords(button());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        if (!button()->isEnabled()) return QAccessibleWidget::actionNames();
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // A click changes the state and runs what the control runs on a click.
        if (action == toggleAction() || action == pressAction()) {
            if (button()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* heardInterface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const QString heard = widget->property(kHeardAs).toString();
    if (heard == QLatin1String(kPageTabList)) return new QAccessibleWidget(widget, QAccessible::PageTabList);
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button) return nullptr;
    if (qobject_cast<PageTabButton*>(object)) return new HeardPageTab(button);
    // A button with a menu is Qt's to describe.
    if (auto* push = qobject_cast<QPushButton*>(button); push && push->menu()) return nullptr;
    if (button->isCheckable()) return new HeardCheck(button);
    return nullptr;
}

}  // namespace

void hearAsPageTabList(QWidget* strip, const QString& name) {
    installAccessibleFactory(heardInterface);
    strip->setProperty(kHeardAs, QLatin1String(kPageTabList));
    strip->setAccessibleName(name);
}

PageTabButton::PageTabButton(const QString& label, QWidget* parent) : QPushButton(label, parent) {
    installAccessibleFactory(heardInterface);
    setCheckable(true);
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
