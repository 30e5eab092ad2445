#pragma once
// The account dialog: where the board lives, what this computer does for it, and the three
// changes that belong there (start working for the cloud board as a bot client, stop that
// work, sign out). It changes nothing itself: each change is an operation of the board address
// notifier, whose progress and failure the dialog shows.

#include "state/connection.hpp"
#include "state/scope.hpp"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;

namespace velka::app {

// What the dialog reads and the changes it asks for, made by its opener. Each change is an
// operation of the board address; none when there is nothing to ask it of.
struct ConnectionOperations {
    // The cloud's address, whose host is named while no board is chosen.
    std::string cloudBase;
    // The board address now; none while not signed in.
    std::function<std::optional<BoardAddress>()> address;
    // The link's refusal now; "" for none.
    std::function<std::string()> refusal;
    // The machine's saved board choice (it may fail to be read), and whether the in-process
    // worker runs; either none when this machine has no such services.
    std::function<std::optional<BoardChoice>()> savedChoice;
    std::function<bool()> workerRunning;
    // Has `watcher` hear each change of the board address and of the link's state, for as long
    // as the watches are kept.
    std::function<std::vector<Subscription>(QObject* watcher, std::function<void()> changed)> follow;
    // Signs in to the cloud at `base` and starts working for it as a bot client.
    std::function<std::optional<QFuture<void>>(std::string base, std::string username, std::string password)>
        becomeBotClient;
    std::function<std::optional<QFuture<void>>()> stopWorking;
    std::function<std::optional<QFuture<void>>()> signOut;
};

// Opens the dialog over the window of `context`. Completes with the board address once this
// computer started working as a bot client, with nothing otherwise.
QFuture<std::optional<BoardAddress>> showConnectionDialog(QWidget* context, ConnectionOperations operations);

// A failure's text as the dialog shows it: a leading "Exception: " or "Bad state: " removed
// once, matched with regard to case; any other text whole.
QString connectionFailureSentence(std::string_view failure);

}  // namespace velka::app
