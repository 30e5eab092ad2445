#pragma once
// Sign-in actions for the screens' tests: each call is recorded and waits for the test to
// settle it.

#include "screens/sign_in_actions.hpp"

#include <QPromise>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::testing {

class FakeSignIn {
public:
    struct Call {
        QString base;
        QString username;
        QString password;
    };

    std::vector<Call> signIns;
    std::vector<Registration> registrations;
    // What registration answers at once: "" goes through, any other text fails with it.
    std::string registrationFailure;

    app::SignInActions actions() {
        app::SignInActions made;
        made.becomeBotClient = [this](const QString& base, const QString& username, const QString& password) {
            signIns.push_back({base, username, password});
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            _pending.push_back(promise);
            return promise->future();
        };
        made.register_ = [this](const QString&, const Registration& form) {
            registrations.push_back(form);
            QPromise<void> promise;
            promise.start();
            if (!registrationFailure.empty())
                promise.setException(std::make_exception_ptr(RegistrationFailure(registrationFailure)));
            promise.finish();
            return promise.future();
        };
        return made;
    }

    // Settles the oldest sign-in still waiting.
    void succeed() { settle(nullptr); }
    void fail(const std::string& text) { settle(std::make_exception_ptr(std::runtime_error(text))); }
    bool waiting() const { return !_pending.empty(); }

private:
    void settle(std::exception_ptr failure) {
        if (_pending.empty()) return;
        auto promise = _pending.front();
        _pending.erase(_pending.begin());
        if (failure) promise->setException(failure);
        promise->finish();
    }
    std::vector<std::shared_ptr<QPromise<void>>> _pending;
};

}  // namespace velka::testing
