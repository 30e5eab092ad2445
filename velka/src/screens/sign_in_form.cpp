/*
 * Runs a sending step from begin to finish, which together keep the form's busy state and error
 * line in step.
 */
#include "screens/sign_in_form.hpp"

#include "screens/screen_frame.hpp"

namespace velka::app {

// False changes nothing, so the step under way and the error line stay as they are.
bool SignInForm::begin() {
    if (_end.busy()) return false;
    _end.setBusy(true);
    _end.setError({});
    return true;
}

void SignInForm::finish(std::exception_ptr failure) {
    if (failure) _end.setError(QString::fromStdString(shownFailure(failure)));
    _end.setBusy(false);
}

void SignInForm::finish(const QString& error) {
    _end.setError(error);
    _end.setBusy(false);
}

// Expects begin to have been called, and ends that step before signedIn runs, so the callback
// finds the form no longer busy.
void SignInForm::signIn(const QString& username, const QString& password, QObject* context,
                        std::function<void()> signedIn) {
    whenSettled(_actions.becomeBotClient(_base, username, password), context,
                [this, signedIn = std::move(signedIn)](std::exception_ptr failure) {
                    finish(failure);
                    if (!failure && signedIn) signedIn();
                });
}

}  // namespace velka::app
