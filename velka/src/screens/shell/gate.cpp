#include "screens/shell/gate.hpp"

#include "components/accessible_roles.hpp"
#include "screens/login_screen.hpp"
#include "screens/shell/shell.hpp"
#include "state/connection.hpp"

#include <QVBoxLayout>

namespace velka::app {

Gate::Gate(Scope& scope, SignInActions actions, QWidget* parent)
    : QWidget(parent), _scope(scope), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("gate"));
    // The window the gate fills is heard as the application's window.
    hearPlainWindowsAsWindows();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _address = _scope.watch(boardAddressProvider, this, [this](const auto&) { choose(); }, Fire::nowAndOnChange);
}

void Gate::choose() {
    const auto decided = _scope.read(boardAddressProvider);
    Page page = Page::signIn;
    std::string address;
    // A failure to decide is no board: the gate never shows an error of its own.
    if (decided.isLoading()) page = Page::deciding;
    else if (!decided.hasError() && decided.value && *decided.value) {
        page = Page::shell;
        address = (*decided.value)->address;
    }
    if (_shown && page == _page && address == _shownAddress) return;
    _shown = true;
    _page = page;
    _shownAddress = address;
    if (_current) {
        // The click that led here may come from inside the page.
        _current->hide();
        _current->setParent(nullptr);
        _current->deleteLater();
    }
    switch (page) {
        case Page::deciding:
            _current = new QWidget;
            _current->setObjectName(QStringLiteral("deciding"));
            break;
        case Page::signIn:
            _current = new LoginScreen(QString::fromStdString(_scope.read(cloudBaseProvider)), _actions);
            break;
        case Page::shell: _current = new Shell(_scope); break;
    }
    layout()->addWidget(_current);
}

}  // namespace velka::app
