/*
 * Builds the functions the sign-in screens call, each answering with a future, so that a screen
 * needs neither the scope nor the token store.
 */
#include "screens/sign_in_actions.hpp"

#include "state/connection.hpp"

#include <QPointer>

namespace velka::app {

// The store is held by reference and must outlive the returned function; the continuation drops
// the session and passes failures on.
std::function<QFuture<void>(const QString&, const Registration&)> cloudRegistration(SecureTokenStore& store) {
    return [&store](const QString& base, const Registration& form) {
        return CloudLogin::register_(base, form, store).then([](std::shared_ptr<CloudSession>) {});
    };
}

SignInActions appSignInActions(Scope& scope) {
    // The action may be called after the scope is gone; the call then fails through its future.
    QPointer<Scope> guarded(&scope);
    SignInActions actions;
    actions.becomeBotClient = [guarded](const QString& base, const QString& username, const QString& password) {
        if (!guarded) return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("The application is closing.")));
        return guarded->notifier(boardAddressProvider)
            .becomeBotClient(base.toStdString(), username.toStdString(), password.toStdString());
    };
    actions.register_ = cloudRegistration(*scope.read(connectionServicesProvider)->tokens);
    return actions;
}

}  // namespace velka::app
