#pragma once
// The registration page: a new account at the cloud board, then the same sign-in as the
// sign-in screen's.

#include "screens/sign_in_actions.hpp"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velka::app {

class AlertLabel;

class RegisterScreen final : public QWidget {
    Q_OBJECT

public:
    RegisterScreen(QString base, SignInActions actions, QWidget* parent = nullptr);

    bool busy() const { return _busy; }

    // The "Register" button, or Enter in "Verify password".
    void register_();

Q_SIGNALS:
    // "Login" beside "Already have an account?", or the sign-in after registering went through.
    void closed();

private:
    void setBusy(bool busy);
    void setError(const QString& text);
    Registration form() const;

    QString _base;
    SignInActions _actions;
    QLineEdit* _firstName = nullptr;
    QLineEdit* _lastName = nullptr;
    QLineEdit* _organization = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _verify = nullptr;
    AlertLabel* _error = nullptr;
    QPushButton* _registerButton = nullptr;
    QPushButton* _toLogin = nullptr;
    bool _busy = false;
};

}  // namespace velka::app
