#pragma once
// The root gate: nothing but the background while the board is being decided, the sign-in
// screen when there is none (or deciding it failed), and the shell once there is one. Choosing,
// forgetting or signing out of a board switches between them in the same window.

#include "screens/sign_in_actions.hpp"
#include "state/scope.hpp"

#include <QPointer>
#include <QWidget>

namespace velka::app {

class Gate final : public QWidget {
    Q_OBJECT

public:
    enum class Page { deciding, signIn, shell };

    // The sign-in screen offers the scope's cloud board (`cloudBaseProvider`).
    Gate(Scope& scope, SignInActions actions, QWidget* parent = nullptr);

    Page page() const { return _page; }
    QWidget* current() const { return _current; }

private:
    void choose();

    Scope& _scope;
    SignInActions _actions;
    Subscription _address;
    Page _page = Page::deciding;
    std::string _shownAddress;
    bool _shown = false;
    QPointer<QWidget> _current;
};

}  // namespace velka::app
