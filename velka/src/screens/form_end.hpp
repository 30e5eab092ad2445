#pragma once
// The end of a sign-in or registration form: the error line, the form's own button and the
// line that offers the other form. While the form is being sent its fields and both buttons
// rest and the button says what is happening.

#include <QString>

#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velka::app {

class AlertLabel;

struct FormEndWords {
    // The form's button at rest and while the form is sent, and its object name.
    QString button;
    QString sending;
    QString buttonName;
    // The line under it: its question, its button's text and object name.
    QString question;
    QString switchText;
    QString switchName;
};

class FormEnd {
public:
    FormEnd() = default;
    // Adds the three to `column`; `fields` rest with the buttons while the form is sent.
    FormEnd(QVBoxLayout& column, FormEndWords words, std::vector<QLineEdit*> fields);

    bool busy() const { return _busy; }
    void setBusy(bool busy);
    // Empty hides the error line.
    void setError(const QString& text);
    QPushButton* button() const { return _button; }
    QPushButton* switchButton() const { return _switch; }

private:
    FormEndWords _words;
    std::vector<QLineEdit*> _fields;
    AlertLabel* _error = nullptr;
    QPushButton* _button = nullptr;
    QPushButton* _switch = nullptr;
    bool _busy = false;
};

}  // namespace velka::app
