/*
 * Shows the sign-in form as the first page of a stack and lays the registration page over it on
 * request. Both ways of sending, the button and Enter in the password field, meet in signIn, which
 * passes through the form's begin and then ends in either finish with a message or the form's own
 * signIn. The registration page gets the same base and actions, and its closed signal brings the
 * stack back to the first page.
 */
#include "screens/login_screen.hpp"

#include "base/text.hpp"
#include "components/wordmark.hpp"
#include "screens/register_screen.hpp"
#include "screens/screen_frame.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace velka::app {

// Out of line: the registration page's class is complete only here.
RegisterScreen* LoginScreen::registerScreen() const { return _register; }


LoginScreen::LoginScreen(QString base, SignInActions actions, QWidget* parent)
    : QWidget(parent), _form(std::move(base), std::move(actions)) {
    setObjectName(QStringLiteral("loginScreen"));
    _pages = new QStackedLayout(this);
    auto* page = new QWidget;
    _pages->addWidget(page);

    auto* column = screenColumn(*page, 380);
    column->addWidget(new Wordmark(34), 0, Qt::AlignLeft);
    addTitle(*column, QStringLiteral("Login"));
    _username = addField(*column, QStringLiteral("username"), QStringLiteral("Username"), Hidden::no,
                         QStringLiteral("username"));
    _password = addField(*column, QStringLiteral("password"), QStringLiteral("Password"), Hidden::yes,
                         QStringLiteral("password"));
    _form.setEnd(FormEnd(*column,
                         {.button = QStringLiteral("Login"),
                          .sending = QStringLiteral("Signing in\u2026"),
                          .buttonName = QStringLiteral("login"),
                          .question = QStringLiteral("No account yet?"),
                          .switchText = QStringLiteral("Register"),
                          .switchName = QStringLiteral("toRegister")},
                         {_username, _password}));

    connect(_username, &QLineEdit::returnPressed, this, [this] { _password->setFocus(); });
    connect(_password, &QLineEdit::returnPressed, this, [this] { signIn(); });
    connect(_form.end().button(), &QPushButton::clicked, this, [this] { signIn(); });
    connect(_form.end().switchButton(), &QPushButton::clicked, this, [this] { openRegistration(); });
    setFocusProxy(_username);
    _username->setFocus();
}

// A begin that answers false stops the call before the fields are read.
void LoginScreen::signIn() {
    if (!_form.begin()) return;
    const QString username = _username->text();
    const QString password = _password->text();
    // Trimming serves this test alone: a name of three spaces is refused, but " ann" goes on as
    // typed. A password of spaces counts as entered.
    if (trimJs(username.toStdString()).empty() || password.isEmpty())
        return _form.finish(QStringLiteral("Enter your username and password."));
    // The screen is normally gone once this settles: the root gate shows the shell.
    _form.signIn(username, password, this);
}

void LoginScreen::openRegistration() {
    // The guarded pointer turns null once the page is deleted, so registration can be opened again
    // after it closed, but not twice at once.
    if (_register) return;
    auto* page = new RegisterScreen(_form.base(), _form.actions());
    _register = page;
    _pages->addWidget(page);
    _pages->setCurrentWidget(page);
    connect(page, &RegisterScreen::closed, this, [this, page] {
        // The page is the sender of this signal, so it only leaves the stack here and is deleted
        // later. Index 0 is the sign-in page, which was added first.
        _pages->removeWidget(page);
        _pages->setCurrentIndex(0);
        // Its fields go with it.
        page->deleteLater();
    });
}

}  // namespace velka::app
