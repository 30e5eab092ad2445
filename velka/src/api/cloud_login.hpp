#pragma once
// The one cloud sign-in of this machine: the saved session found again for an address, a
// sign-in, a sign-out, forgetting, registering a new account, and saving the session under
// "velka.cloud.session" whenever its tokens change.
//
// The network work of these operations runs on a pool thread with an event loop of its own;
// answers come back as futures, and saving always happens on the Qt thread.

#include "api/secure_token_store.hpp"
#include "client/cloud_session.hpp"

#include <QFuture>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace velka {

// A registration the cloud or the checks before it refused. Its text form is "Exception: " and
// the sentence, which the screens remove before showing it.
class RegistrationFailure : public std::runtime_error {
public:
    explicit RegistrationFailure(const std::string& sentence)
        : std::runtime_error("Exception: " + sentence), _sentence(sentence) {}
    const std::string& sentence() const { return _sentence; }

private:
    std::string _sentence;
};

struct Registration {
    QString firstName;
    QString lastName;
    QString organization;
    QString password;
    QString username;
    QString verifyPassword;
};

class CloudLogin {
public:
    static inline const QString kSessionKey = QStringLiteral("velka.cloud.session");

    // The saved session for this address (compared after `normaliseBase`), or null.
    static QFuture<std::shared_ptr<CloudSession>> restore(const QString& base, SecureTokenStore& store = tokenStore(),
                                                          CloudReach reach = {});
    // A new session signed in with the password grant (the user name trimmed), saved.
    static QFuture<std::shared_ptr<CloudSession>> signIn(const QString& base, const QString& username,
                                                         const QString& password, SecureTokenStore& store = tokenStore(),
                                                         CloudReach reach = {});
    // Signs the session out at the cloud, then deletes the saved one. The session must not be
    // in use by a board meanwhile.
    static QFuture<void> signOut(std::shared_ptr<CloudSession> session, SecureTokenStore& store = tokenStore());
    // Deletes the saved session without asking the cloud.
    static QFuture<void> forget(SecureTokenStore& store = tokenStore());
    // A new account and its signed-in session, saved; RegistrationFailure otherwise.
    static QFuture<std::shared_ptr<CloudSession>> register_(const QString& base, Registration form,
                                                            SecureTokenStore& store = tokenStore(), CloudReach reach = {});
};

}  // namespace velka
