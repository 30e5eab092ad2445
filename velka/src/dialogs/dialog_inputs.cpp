/*
 * Makes one-line fields and trims their text; a field built masked and one masked later go through
 * the same setMasked, so they end up alike.
 */
#include "dialogs/dialog_inputs.hpp"

#include "base/text.hpp"

#include <QLineEdit>

namespace velka::app {

// The text goes to trimJs as UTF-8 and comes back from it.
QString trimmedText(const QString& text) { return QString::fromStdString(trimJs(text.toStdString())); }

QLineEdit* dialogLine(const QString& placeholder, bool masked, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    setMasked(field, masked);
    return field;
}

// Hints and style sheet are replaced whole either way, so unmasking also clears whatever a caller
// had set there.
void setMasked(QLineEdit* field, bool masked) {
    const Qt::InputMethodHints quiet = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    field->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    field->setInputMethodHints(masked ? quiet | Qt::ImhSensitiveData | Qt::ImhHiddenText : Qt::ImhNone);
    // The mask is "•" whatever the style would choose.
    field->setStyleSheet(masked ? QStringLiteral("QLineEdit { lineedit-password-character: 8226; }") : QString());
}

}  // namespace velka::app
