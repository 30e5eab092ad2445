/*
 * Collects the details of a new account, sends them, and then signs in with the same user name and
 * password. A run starts with begin, goes through the registration request, and ends either in
 * finish with the failure or in the form's signIn, whose success callback emits closed. The page
 * does not take itself down: whoever opened it listens for closed, which the switch button emits
 * as well.
 */
#include "screens/register_screen.hpp"

#include "components/wordmark.hpp"
#include "screens/screen_frame.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velka::app {

RegisterScreen::RegisterScreen(QString base, SignInActions actions, QWidget* parent)
    : QWidget(parent), _form(std::move(base), std::move(actions)) {
    setObjectName(QStringLiteral("registerScreen"));
    auto* column = screenColumn(*this, 380);
    column->addWidget(new Wordmark(34), 0, Qt::AlignLeft);
    addTitle(*column, QStringLiteral("Register"));

    // The two names share one row, so they use labelledField, which leaves the placing to its
    // caller, while the fields below go straight into the column.
    auto* names = new QHBoxLayout;
    names->setSpacing(10);
    names->addWidget(labelledField(_firstName, QStringLiteral("firstName"), QStringLiteral("First name"), Hidden::no,
                                   QStringLiteral("givenName")));
    names->addWidget(labelledField(_lastName, QStringLiteral("lastName"), QStringLiteral("Last name"), Hidden::no,
                                   QStringLiteral("familyName")));
    column->addLayout(names);
    _organization = addField(*column, QStringLiteral("organization"), QStringLiteral("Organization (optional)"),
                             Hidden::no, QStringLiteral("organizationName"),
                             QStringLiteral("Leave blank to start on your own; you can add people later."));
    _username = addField(*column, QStringLiteral("username"), QStringLiteral("Username"), Hidden::no,
                         QStringLiteral("newUsername"));
    _password = addField(*column, QStringLiteral("password"), QStringLiteral("Password"), Hidden::yes,
                         QStringLiteral("newPassword"), QStringLiteral("At least 8 characters."));
    _verify = addField(*column, QStringLiteral("verifyPassword"), QStringLiteral("Verify password"), Hidden::yes, {});
    // This comes after the fields for two reasons: the end is added below them in the column, and
    // the list copies their pointers, which are null until the fields are built.
    _form.setEnd(FormEnd(*column,
                         {.button = QStringLiteral("Register"),
                          .sending = QStringLiteral("Registering\u2026"),
                          .buttonName = QStringLiteral("register"),
                          .question = QStringLiteral("Already have an account?"),
                          .switchText = QStringLiteral("Login"),
                          .switchName = QStringLiteral("toLogin")},
                         {_firstName, _lastName, _organization, _username, _password, _verify}));

    // Enter moves on through the fields, and registers from the last.
    const QLineEdit* order[] = {_firstName, _lastName, _organization, _username, _password};
    // The two arrays pair up by index: at i = 1, Enter in the last name moves to the organization.
    // A new field has to go into both at the same place.
    QLineEdit* next[] = {_lastName, _organization, _username, _password, _verify};
    for (std::size_t i = 0; i < std::size(order); ++i)
        connect(order[i], &QLineEdit::returnPressed, this, [field = next[i]] { field->setFocus(); });
    connect(_verify, &QLineEdit::returnPressed, this, [this] { register_(); });
    connect(_form.end().button(), &QPushButton::clicked, this, [this] { register_(); });
    connect(_form.end().switchButton(), &QPushButton::clicked, this, [this] { Q_EMIT closed(); });
    setFocusProxy(_firstName);
}

Registration RegisterScreen::form() const {
    return Registration{_firstName->text(), _lastName->text(), _organization->text(),
                        _password->text(),  _username->text(), _verify->text()};
}

void RegisterScreen::register_() {
    if (!_form.begin()) return;
    // A copy is taken because the callback below needs the name and password after this call has
    // returned.
    const Registration entered = form();
    // begin ran once for both requests. A failed registration ends the run here with its message
    // and no sign-in is tried.
    whenSettled(_form.actions().register_(_form.base(), entered), this, [this, entered](std::exception_ptr failure) {
        if (failure) return _form.finish(failure);
        // The new account signs in exactly as on the sign-in screen; the sign-in the
        // registration's answer carried is not used.
        _form.signIn(entered.username, entered.password, this, [this] { Q_EMIT closed(); });
    });
}

}  // namespace velka::app
