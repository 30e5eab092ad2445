#pragma once
// What the sign-in and registration forms share: the cloud board they sign in to, the actions
// that do it, and the form's end, which rests while a step is being sent and shows how it
// failed.

#include "screens/form_end.hpp"
#include "screens/sign_in_actions.hpp"

#include <QString>

#include <exception>
#include <functional>

class QObject;

namespace velka::app {

class SignInForm {
public:
    // `base` is the cloud board's address.
    SignInForm(QString base, SignInActions actions) : _base(std::move(base)), _actions(std::move(actions)) {}

    const QString& base() const { return _base; }
    const SignInActions& actions() const { return _actions; }
    FormEnd& end() { return _end; }
    const FormEnd& end() const { return _end; }
    // Made by the form once its fields are.
    void setEnd(FormEnd end) { _end = std::move(end); }

    // Begins a step: the form rests and its error line clears. False while a step is being
    // sent already.
    bool begin();
    // Ends the step; a failure, or an error sentence, is shown on the error line.
    void finish(std::exception_ptr failure);
    void finish(const QString& error);

    // Signs in with these and makes this machine a bot client of the board, then finishes the
    // step; `signedIn` runs once it went through. `context` owns the form: nothing runs once
    // it is gone.
    void signIn(const QString& username, const QString& password, QObject* context,
                std::function<void()> signedIn = {});

private:
    QString _base;
    SignInActions _actions;
    FormEnd _end;
};

}  // namespace velka::app
