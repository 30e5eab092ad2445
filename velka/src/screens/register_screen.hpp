#pragma once
// The registration page: a new account at the cloud board, then the same sign-in as the
// sign-in screen's.

#include "screens/sign_in_form.hpp"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace velka::app {

class RegisterScreen final : public QWidget {
    Q_OBJECT

public:
    RegisterScreen(QString base, SignInActions actions, QWidget* parent = nullptr);

    bool busy() const { return _form.end().busy(); }

    // The "Register" button, or Enter in "Verify password".
    void register_();

Q_SIGNALS:
    // "Login" beside "Already have an account?", or the sign-in after registering went through.
    void closed();

private:
    Registration form() const;

    QLineEdit* _firstName = nullptr;
    QLineEdit* _lastName = nullptr;
    QLineEdit* _organization = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _verify = nullptr;
    SignInForm _form;
};

}  // namespace velka::app
