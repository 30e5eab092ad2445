#include "screens/login_screen.hpp"

#include "base/text.hpp"
#include "components/alert_label.hpp"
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
    : QWidget(parent), _base(std::move(base)), _actions(std::move(actions)) {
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
    _error = addErrorLine(*column);
    _login = addFormButton(*column, QStringLiteral("Login"), QStringLiteral("login"));
    _toRegister = addSwitchLine(*column, QStringLiteral("No account yet?"), QStringLiteral("Register"),
                                QStringLiteral("toRegister"));

    connect(_username, &QLineEdit::returnPressed, this, [this] { _password->setFocus(); });
    connect(_password, &QLineEdit::returnPressed, this, [this] { signIn(); });
    connect(_login, &QPushButton::clicked, this, [this] { signIn(); });
    connect(_toRegister, &QPushButton::clicked, this, [this] { openRegistration(); });
    setFocusProxy(_username);
    _username->setFocus();
}

void LoginScreen::setBusy(bool busy) {
    _busy = busy;
    _username->setEnabled(!busy);
    _password->setEnabled(!busy);
    _login->setEnabled(!busy);
    _toRegister->setEnabled(!busy);
    _login->setText(busy ? QStringLiteral("Signing in\u2026") : QStringLiteral("Login"));
}

void LoginScreen::setError(const QString& text) { showError(*_error, text); }

void LoginScreen::signIn() {
    if (_busy) return;
    setBusy(true);
    setError({});
    const QString username = _username->text();
    const QString password = _password->text();
    if (trimJs(username.toStdString()).empty() || password.isEmpty()) {
        setError(QStringLiteral("Enter your username and password."));
        setBusy(false);
        return;
    }
    // The screen is normally gone once this settles: the root gate shows the shell.
    whenSettled(_actions.becomeBotClient(_base, username, password), this, [this](std::exception_ptr failure) {
        if (failure) setError(QString::fromStdString(shownFailure(failure)));
        setBusy(false);
    });
}

void LoginScreen::openRegistration() {
    if (_register) return;
    auto* page = new RegisterScreen(_base, _actions);
    _register = page;
    _pages->addWidget(page);
    _pages->setCurrentWidget(page);
    connect(page, &RegisterScreen::closed, this, [this, page] {
        _pages->removeWidget(page);
        _pages->setCurrentIndex(0);
        // Its fields go with it.
        page->deleteLater();
    });
}

}  // namespace velka::app
