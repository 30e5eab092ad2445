/*
 * Builds the tail of a form and moves it between rest and sending: one call to setBusy changes the
 * fields, both buttons and the button's text together.
 */
#include "screens/form_end.hpp"

#include "components/alert_label.hpp"
#include "screens/screen_frame.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velka::app {

// Members initialise in the order the class declares them, so `_words` is filled before the
// buttons read it.
FormEnd::FormEnd(QVBoxLayout& column, FormEndWords words, std::vector<QLineEdit*> fields)
    : _words(std::move(words)), _fields(std::move(fields)), _error(addErrorLine(column)),
      _button(addFormButton(column, _words.button, _words.buttonName)),
      _switch(addSwitchLine(column, _words.question, _words.switchText, _words.switchName)) {}

void FormEnd::setBusy(bool busy) {
    _busy = busy;
    for (auto* field : _fields) field->setEnabled(!busy);
    _button->setEnabled(!busy);
    _switch->setEnabled(!busy);
    _button->setText(busy ? _words.sending : _words.button);
}

void FormEnd::setError(const QString& text) { showError(*_error, text); }

}  // namespace velka::app
