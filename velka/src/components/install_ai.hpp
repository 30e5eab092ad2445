#pragma once
// The install control: installs a coding-assistant command line or the local model server on
// a connected bot-client machine ("machines:install") from the view that found it missing,
// and follows that install in the board's list of installs until it ends. The install is the
// board's: leaving the view does not stop it, and a control shown later for the same ai and
// machine picks up its record. Beside it, the routines by which a view reloads its own data
// when an install ends.

#include "base/json.hpp"
#include "state/scope.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace velka::app {

// The record the control shows: of the records for this ai on one of the offered machines (a
// machine without a text "id" counting as ""), the first running one, else the last one.
std::optional<Json> currentInstall(const std::vector<Json>& installs, std::string_view ai,
                                   const std::vector<Json>& machines);

// Whether some record of `next` that is not running was running under the same "id" in
// `previous`. False without a next list; no previous list counts as an empty one.
bool anInstallJustFinished(const std::optional<std::vector<Json>>& previous,
                           const std::optional<std::vector<Json>>& next);

// A failed install request as the control shows it: less one leading "Exception: ",
// "Bad state: " or "BoardException: ".
std::string installFailureText(std::string_view message);

// What the control and the views that reload after an install read and write, made by the
// view's opener.
struct InstallOperations {
    // Has `watcher` hear the board's list of installs at once and after each change (none while
    // it loads or after it failed), for as long as the watch is kept.
    std::function<Subscription(QObject* watcher, std::function<void(std::optional<std::vector<Json>>)> heard)> follow;
    // Sends "machines:install" for the ai on that machine; none without a board.
    std::function<std::optional<QFuture<Json>>(std::string machineId, std::string ai)> install;
};

// Has `view` hear the board's installs for as long as it lives: whenever the list changes and
// an install just finished, `callback` runs on its own shortly after (not inside the change).
void onInstallFinished(QWidget* view, const InstallOperations& operations, std::function<void()> callback);

class InstallAiControl final : public QWidget {
    Q_OBJECT

public:
    // `ai`: what to install ("claude-code", "codex", "ollama"); `label`: how the texts name it;
    // `machines`: where it may be installed, each with "id" and "name"; may be empty.
    InstallAiControl(InstallOperations operations, std::string ai, QString label, std::vector<Json> machines,
                     QWidget* parent = nullptr);

    const std::string& ai() const { return _ai; }
    const std::vector<Json>& machines() const { return _machines; }
    bool busy() const { return _busy; }
    // The failed request's text, "" for none.
    const QString& error() const { return _error; }
    // Sends "machines:install" for the ai on that machine; nothing without a board.
    void install(std::string machineId);

private:
    void redraw();

    InstallOperations _operations;
    std::string _ai;
    QString _label;
    std::vector<Json> _machines;
    bool _busy = false;
    QString _error;
    std::vector<Json> _installs;
    Subscription _watching;
    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _buttonRow;
    QPushButton* _button = nullptr;
};

}  // namespace velka::app
