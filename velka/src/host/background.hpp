#pragma once
// Window keeping: a machine that works for a cloud board as a bot client keeps working when
// its window is closed, comes back at the next login and runs once per data folder.
//
// The keeper prepares the window at start, decides what the close button does, keeps the tray
// icon, the start at login and the single-instance door, and quits the application. It runs
// on the Qt thread; the window, the tray, the start at login and the end of the process are
// seams, so it can be driven without a desktop.

#include <QFuture>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velka::app {

class Autostart;
class Door;
class EngineHost;

// The application's window as the keeper drives it. Any operation may throw; the keeper
// runs each one quietly.
class KeptWindow {
public:
    virtual ~KeptWindow() = default;
    // From now on the close button calls `onClose` instead of closing the window. Throws when
    // the window cannot be managed here.
    virtual void manage(std::function<void()> onClose) = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    virtual void minimise() = 0;
    // Lets the close button close the window again.
    virtual void allowClose() = 0;
    virtual void destroy() = 0;
};

// What the tray icon's menu and clicks do.
struct TrayActions {
    std::function<void()> open;
    std::function<void()> quit;
};

// A tray icon while it is shown.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Throws when the icon cannot be hidden.
    virtual void hide() = 0;
};

class Tray {
public:
    virtual ~Tray() = default;
    // A visible icon with the tooltip and the menu "Open velka", "Bot client: working"
    // (disabled), a separator and "Quit"; a click or double click opens the window. None when
    // no icon can be made here (no tray, no image). Throws on any other failure.
    virtual std::unique_ptr<TrayIcon> show(const std::string& tooltip, TrayActions actions) = 0;
};

struct KeeperSeams {
    KeptWindow* window = nullptr;
    Tray* tray = nullptr;
    Autostart* autostart = nullptr;
    // The single-instance door's port file; see `portFilePath`.
    std::string portFile;
    // Stops the in-process worker; settles once it stopped.
    std::function<QFuture<void>()> stopWorker;
    // Ends the process with the code. By default it flushes the standard streams and ends.
    std::function<void(int)> endProcess;
    // One line of debug output. By default Qt's debug output.
    std::function<void(const std::string&)> debug;
    // How long after the person quit the process ends at the latest, whatever the worker and
    // the window are doing.
    std::chrono::milliseconds quitWithin{3000};
};

// The board name shown for an address: its host, or "the board".
std::string boardNameOf(const std::string& address);

class Keeper : public QObject {
    Q_OBJECT

public:
    explicit Keeper(KeeperSeams seams, QObject* parent = nullptr);
    ~Keeper() override;

    // At start, with the command-line arguments: reads the saved choice; on a bot client knocks
    // at the door and ends the process (code 0) when another copy answered; manages the window;
    // shows it for "--background" on a machine that is not a bot client; on a bot client keeps
    // working in the background without registering the start at login anew.
    void prepareWindow(const std::vector<std::string>& arguments, EngineHost& engine);
    // Begins or ends keeping: the start at login (registered when `register_`, or re-written
    // when it already is), the tray icon and the door.
    void keep(bool on, const std::string& board, bool register_);
    // When the person becomes a bot client (on) or stops working for the cloud board (off).
    void keepWorkingInBackground(bool on, const std::string& board = "");
    void showWindow();
    // Stops the worker, drops the tray icon and the door, lets the window go and ends the
    // process, at the latest `quitWithin` after the quit began.
    void quitApp();
    // The system asked the process to end (SIGTERM and the like): the door goes at once, as
    // the process may be killed outright soon after, then the application quits.
    void quitOnRequest();
    // The window's close button.
    void onWindowClose();

    bool managed() const { return _managed; }
    bool keeping() const { return _keeping; }
    bool hasTrayIcon() const { return _trayIcon != nullptr; }
    bool doorOpen() const { return _door != nullptr; }

private:
    void quietly(const char* what, const std::function<void()>& operation);
    void showTrayIcon(const std::string& board);
    void dropTrayIcon();
    void openDoor();
    void closeDoor();
    void endProcess(int code);
    // What quitting takes down once the worker stopped, or once time is up; runs once.
    void letGo();

    KeeperSeams _seams;
    bool _managed = false;
    bool _keeping = false;
    bool _quitting = false;
    bool _letGo = false;
    bool _quitEnded = false;
    std::unique_ptr<TrayIcon> _trayIcon;
    std::unique_ptr<Door> _door;
};

}  // namespace velka::app
