#pragma once
// The registration page: a new account at the cloud board, then the same sign-in as the
// sign-in screen's.

#include "screens/form_end.hpp"
#include "screens/sign_in_actions.hpp"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace velka::app {

class RegisterScreen final : public QWidget {
    Q_OBJECT

public:
    RegisterScreen(QString base, SignInActions actions, QWidget* parent = nullptr);

    bool busy() const { return _end.busy(); }

    // The "Register" button, or Enter in "Verify password".
    void register_();

Q_SIGNALS:
    // "Login" beside "Already have an account?", or the sign-in after registering went through.
    void closed();

private:
    Registration form() const;

    QString _base;
    SignInActions _actions;
    QLineEdit* _firstName = nullptr;
    QLineEdit* _lastName = nullptr;
    QLineEdit* _organization = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _verify = nullptr;
    FormEnd _end;
};

}  // namespace velka::app
