#pragma once
// What the sign-in and registration screens ask of the rest of the application.

#include "api/cloud_login.hpp"

#include <QFuture>
#include <QString>

#include <functional>

namespace velka::app {

class Scope;

struct SignInActions {
    // Signs in to the cloud board at the base, makes this machine a bot client of it and
    // chooses it as the board. Fails with a sentence for the person.
    std::function<QFuture<void>(const QString& base, const QString& username, const QString& password)> becomeBotClient;
    // Checks the entries and registers the account. Fails with a sentence for the person.
    std::function<QFuture<void>(const QString& base, const Registration& form)> register_;
};

// The application's own: the board address notifier's `becomeBotClient` and the cloud sign-in's
// registration, which keeps its session in the scope's secure storage.
SignInActions appSignInActions(Scope& scope);

// `register_` through the cloud sign-in's own registration, which saves its session in `store`.
std::function<QFuture<void>(const QString&, const Registration&)> cloudRegistration(SecureTokenStore& store = tokenStore());

}  // namespace velka::app
