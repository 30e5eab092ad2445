/*
 * Steers the window, the tray icon, the login entry and the door from a few flags: `_managed`
 * guards the calls that show or take down the window, `_keeping` decides what closing means, and
 * three more make quitting happen once. `prepareWindow` comes first, since until it has managed
 * the window, showing it does nothing. Failures of the desktop parts are written to the debug
 * output and the work goes on without that part. Quitting runs from `quitApp` through the worker's
 * stop to `letGo`, with a timer as the upper limit.
 */
#include "host/background.hpp"

#include "base/failure.hpp"
#include "base/uri.hpp"
#include "host/autostart_io.hpp"
#include "host/background_io.hpp"
#include "host/engine_host_io.hpp"

#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace velka::app {

std::string boardNameOf(const std::string& address) {
    if (auto uri = parseUri(address); uri && !uri->host.empty()) return uri->host;
    return "the board";
}

Keeper::Keeper(KeeperSeams seams, QObject* parent) : QObject(parent), _seams(std::move(seams)) {
    if (!_seams.debug) _seams.debug = [](const std::string& line) { qDebug().noquote() << QString::fromStdString(line); };
    if (!_seams.endProcess) {
        _seams.endProcess = [](int code) {
            // `_Exit` runs no destructors or exit handlers and need not flush the streams, so
            // buffered output is written first.
            std::fflush(nullptr);
            std::_Exit(code);
        };
    }
}

Keeper::~Keeper() = default;

// A throw skips the rest of the operation and goes no further. The failure text follows `what`
// directly, so `what` brings its own colon and space.
void Keeper::quietly(const char* what, const std::function<void()>& operation) {
    try {
        operation();
    } catch (...) {
        _seams.debug(std::string("velka: ") + what + failureText(std::current_exception()));
    }
}

void Keeper::endProcess(int code) { _seams.endProcess(code); }

void Keeper::prepareWindow(const std::vector<std::string>& arguments, EngineHost& engine) {
    const bool background = std::find(arguments.begin(), arguments.end(), "--background") != arguments.end();
    std::optional<BoardChoice> choice;
    // A failed read leaves the choice empty, and the start goes on as for a machine that is not a
    // bot client.
    quietly("the saved choice could not be read: ", [&] { choice = engine.savedChoice(); });
    const bool botClient = choice && choice->botClient();

    // Knocking comes before the window is managed and before this copy opens its own door, so a
    // second copy leaves without having set up either.
    if (botClient && !_seams.portFile.empty() && knock(_seams.portFile)) {
        endProcess(0);
        // Needed because `endProcess` is a replaceable function that may return.
        return;
    }

    quietly("the window cannot be managed here: ", [this] {
        if (!_seams.window) throw std::runtime_error("there is no window.");
        _seams.window->manage([this] { onWindowClose(); });
        // Set only once `manage` has returned, so a true value also means that `window` is not
        // null; later code relies on that.
        _managed = true;
    });

    if (background && !botClient) showWindow();
    if (botClient) keep(true, boardNameOf(choice->address), false);
}

void Keeper::keep(bool on, const std::string& board, bool register_) {
    _keeping = on;
    if (on) {
        if (_seams.autostart) {
            quietly("could not start at login: ", [this, register_] {
                // A start at login the person removed stays removed; one that is there gets the
                // current run command.
                if (register_ || _seams.autostart->autostartRegistered()) _seams.autostart->registerAutostart();
            });
        }
        // An icon or door that already exists is kept, and one that could not be made earlier is
        // tried again on each call with `on`.
        if (!_trayIcon) showTrayIcon(board);
        if (!_door) openDoor();
        return;
    }
    if (_seams.autostart) quietly("could not stop starting at login: ", [this] { _seams.autostart->removeAutostart(); });
    dropTrayIcon();
    closeDoor();
}

void Keeper::keepWorkingInBackground(bool on, const std::string& board) { keep(on, board, true); }

void Keeper::showTrayIcon(const std::string& board) {
    if (!_seams.tray) return;
    try {
        _trayIcon = _seams.tray->show("velka — working for " + board,
                                      TrayActions{.open = [this] { showWindow(); }, .quit = [this] { quitApp(); }});
    } catch (...) {
        _seams.debug("velka: the tray icon could not be made: " + failureText(std::current_exception()));
        dropTrayIcon();
    }
}

void Keeper::dropTrayIcon() {
    // The member is emptied first, so `hasTrayIcon` is false afterwards whether or not hiding
    // succeeds.
    auto icon = std::move(_trayIcon);
    if (!icon) return;
    try {
        icon->hide();
    } catch (...) {
        // An icon that would not hide is left as it is rather than disposed of while shown.
        _seams.debug("velka: " + failureText(std::current_exception()));
        (void)icon.release();
    }
}

void Keeper::openDoor() {
    if (_seams.portFile.empty()) return;
    try {
        _door = Door::open(_seams.portFile, [this] { showWindow(); });
    } catch (...) {
        _seams.debug("velka: no door for a second copy to knock on: " + failureText(std::current_exception()));
        _door.reset();
    }
}

void Keeper::closeDoor() { _door.reset(); }

void Keeper::showWindow() {
    if (!_managed) return;
    // Run separately so that a failing `show` does not also skip `focus`.
    quietly("", [this] { _seams.window->show(); });
    quietly("", [this] { _seams.window->focus(); });
}

void Keeper::onWindowClose() {
    if (!_keeping) {
        quitApp();
        return;
    }
    // Hiding is used only with a tray icon, whose menu can bring the window back; without one the
    // window is just minimised.
    if (_trayIcon) quietly("", [this] { _seams.window->hide(); });
    else quietly("", [this] { _seams.window->minimise(); });
}

void Keeper::quitOnRequest() {
    closeDoor();
    quitApp();
}

void Keeper::quitApp() {
    if (_quitting) return;
    _quitting = true;
    // The limit runs from the quit itself, not from the end of the stop: a worker whose start a
    // board keeps waiting at its door holds the stop back for as long as the board likes.
    const auto endOnce = [this] {
        if (_quitEnded) return;
        _quitEnded = true;
        endProcess(0);
    };
    // Started before the worker is asked to stop, so the limit also holds when that stop throws or
    // never settles. It needs the event loop to keep running.
    QTimer::singleShot(_seams.quitWithin, this, [this, endOnce] {
        letGo();
        endOnce();
    });
    auto stopped = [this, endOnce] {
        letGo();
        // With a managed window the process is not ended here. If the worker stops after 500 ms,
        // the window goes then and the timer still ends the process at 3000 ms if it is running;
        // without a managed window it ends at 500 ms.
        if (!_managed) endOnce();
    };
    QFuture<void> stopping;
    try {
        stopping = _seams.stopWorker ? _seams.stopWorker() : QFuture<void>();
    } catch (...) {
        _seams.debug("velka: stopping on the way out: " + failureText(std::current_exception()));
    }
    // A default-constructed future is not valid: there was no worker to stop, or asking it threw,
    // so there is nothing to wait for.
    if (!stopping.isValid()) {
        stopped();
        return;
    }
    // Taking the future itself, not its result, makes this run after a failed stop too; waiting on
    // it then rethrows the failure so it can be logged. The context object brings it to the
    // keeper's thread.
    stopping.then(this, [this, stopped](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            _seams.debug("velka: stopping on the way out: " + failureText(std::current_exception()));
        }
        stopped();
    });
}

void Keeper::letGo() {
    // Both the worker's stop and the timer come here, so the later one finds nothing left to do.
    if (_letGo) return;
    _letGo = true;
    dropTrayIcon();
    closeDoor();
    if (!_managed) return;
    quietly("", [this] { _seams.window->allowClose(); });
    quietly("", [this] { _seams.window->destroy(); });
}

}  // namespace velka::app
