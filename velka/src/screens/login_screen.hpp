#pragma once
// The sign-in screen: the person signs in to the cloud board with a user name and a password,
// and this machine becomes a bot client of that board. The registration page opens over it.

#include "screens/register_screen.hpp"
#include "screens/sign_in_form.hpp"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedLayout;

namespace velka::app {

class LoginScreen final : public QWidget {
    Q_OBJECT

public:
    // `base` is the cloud board's address.
    LoginScreen(QString base, SignInActions actions, QWidget* parent = nullptr);

    const QString& base() const { return _form.base(); }
    bool busy() const { return _form.end().busy(); }
    // The registration page while it is open.
    RegisterScreen* registerScreen() const;

    // The "Login" button, or Enter in the password field.
    void signIn();
    // "Register" beside "No account yet?".
    void openRegistration();

private:
    QStackedLayout* _pages = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QPointer<RegisterScreen> _register;
    SignInForm _form;
};

}  // namespace velka::app
