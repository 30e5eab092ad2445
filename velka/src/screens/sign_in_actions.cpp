#include "screens/sign_in_actions.hpp"

namespace velka::app {

std::function<QFuture<void>(const QString&, const Registration&)> cloudRegistration() {
    return [](const QString& base, const Registration& form) {
        return CloudLogin::register_(base, form).then([](std::shared_ptr<CloudSession>) {});
    };
}

}  // namespace velka::app
