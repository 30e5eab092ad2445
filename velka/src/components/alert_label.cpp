/*
 * A word-wrapped label that stays hidden until setAlert gives it a text.
 */
#include "components/alert_label.hpp"

#include "components/accessible_roles.hpp"

#include <QAccessibleWidget>

namespace velka::app {

namespace {

QAccessibleInterface* alertInterface(const QString&, QObject* object) {
    if (auto* label = qobject_cast<AlertLabel*>(object)) return new QAccessibleWidget(label, QAccessible::AlertMessage);
    return nullptr;
}

}  // namespace

AlertLabel::AlertLabel(QWidget* parent) : QLabel(parent) {
    installAccessibleFactory(alertInterface);
    setWordWrap(true);
    hide();
}

void AlertLabel::setAlert(const QString& text) {
    setText(text);
    setAccessibleName(text);
    setVisible(!text.isEmpty());
    if (text.isEmpty()) return;
    // Sent after the text, the name and the visibility are set, so a screen reader asking back
    // finds the new words. The same text set twice is announced twice.
    QAccessibleEvent announced(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announced);
    Q_EMIT this->announced(text);
}

}  // namespace velka::app
