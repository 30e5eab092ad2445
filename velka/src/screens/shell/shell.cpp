/*
 * Picks which of three faces fills the window and formats two small values for the shell. Watches
 * on the columns, the bots, the reached flag and the setup question all lead to chooseFace, which
 * works the face out afresh from the scope and replaces the widget only when the answer differs.
 */
#include "screens/shell/shell.hpp"

#include "components/drop_later.hpp"
#include "components/layouts.hpp"
#include "screens/setup_screen.hpp"
#include "screens/shell/joining_view.hpp"
#include "screens/shell/shell_body.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"
#include "flows/board_flows.hpp"

#include <QVBoxLayout>

namespace velka::app {

std::string shell_detail::_clock(Instant at) {
    const auto local = toLocal(at);
    // Hour 0 gives 12 and AM, hour 12 gives 12 and PM, and hour 13 gives 1 and PM.
    const int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
    return std::to_string(hour) + ":" + twoDigits(local.minute) + (local.hour < 12 ? " AM" : " PM");
}

double shell_detail::defaultSidebarWidth(double windowWidth) {
    if (windowWidth >= 1550) return 250;
    if (windowWidth > 1150) return 236;
    return 216;
}

Shell::Shell(Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("shell"));
    auto* layout = columnIn(this);
    auto again = [this](const auto&) { chooseFace(); };
    _watches.push_back(_scope.watch(columnsProvider, this, again));
    _watches.push_back(_scope.watch(botsProvider, this, again));
    _watches.push_back(_scope.watch(reachedOnceProvider, this, again));
    _watches.push_back(_scope.watch(setupNeededProvider, this, again));
    chooseFace();
}

// Left to Qt, child widgets would be deleted in the base destructor, after this class's members
// are gone.
Shell::~Shell() {
    // The faces go before the watches that keep what they read.
    delete _current.data();
}

void Shell::chooseFace() {
    const bool loaded = _scope.read(columnsProvider).hasValue() && _scope.read(botsProvider).hasValue();
    const auto setup = _scope.read(setupNeededProvider);
    Face face = Face::joining;
    // Once something is loaded or reached, a setup question still without an answer leaves the
    // joining face in place.
    if (!loaded && !_scope.read(reachedOnceProvider)) face = Face::joining;
    else if (setup.hasValue()) face = *setup.value ? Face::setup : Face::body;
    // _face already starts as joining, so _shown is what lets the first call through.
    if (_shown && face == _face) return;
    _face = face;
    _shown = true;
    dropLater(_current);
    switch (face) {
        case Face::joining: {
            auto* joining = new JoiningView;
            wireJoining(_scope, *joining);
            _current = joining;
            break;
        }
        case Face::setup: _current = new SetupScreen(_scope); break;
        case Face::body: _current = new ShellBody(_scope, this); break;
    }
    layout()->addWidget(_current);
}

}  // namespace velka::app
