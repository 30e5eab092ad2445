#include "screens/sign_in_actions.hpp"

namespace velka::app {

std::function<QFuture<void>(const QString&, const Registration&)> cloudRegistration(SecureTokenStore& store) {
    return [&store](const QString& base, const Registration& form) {
        return CloudLogin::register_(base, form, store).then([](std::shared_ptr<CloudSession>) {});
    };
}

}  // namespace velka::app
