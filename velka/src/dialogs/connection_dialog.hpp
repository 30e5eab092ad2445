#pragma once
// The account dialog: where the board lives, what this computer does for it, and the three
// changes that belong there (start working for the cloud board as a bot client, stop that
// work, sign out). It changes nothing itself: each change is an operation of the board address
// notifier, whose progress and failure the dialog shows.

#include "state/connection.hpp"

#include <QFuture>
#include <QString>

#include <optional>
#include <string_view>

class QWidget;

namespace velka::app {

class Scope;

// Opens the dialog over the window of `context`, reading the board address, the link's state,
// the saved board choice and the in-process worker through `scope`. Completes with the board
// address once this computer started working as a bot client, with nothing otherwise.
QFuture<std::optional<BoardAddress>> showConnectionDialog(QWidget* context, Scope& scope);

// A failure's text as the dialog shows it: a leading "Exception: " or "Bad state: " removed
// once, matched with regard to case; any other text whole.
QString connectionFailureSentence(std::string_view failure);

}  // namespace velka::app
