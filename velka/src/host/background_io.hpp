#pragma once
// What window keeping needs of the system: the single-instance door (a listening socket on the
// loopback and its port file), and the Qt window and tray icon behind the keeper's seams.

#include "host/background.hpp"
#include "host/host_posix.hpp"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QTcpServer;
class QWidget;

namespace velka::app {

// The 32-bit FNV-1a hash of the bytes.
std::uint32_t fnv1a(std::string_view bytes);

// The folder of the port files: "$XDG_RUNTIME_DIR" when set and absolute, else "velka-" and the
// user's id in the temporary folder, made for this account alone. Throws std::runtime_error
// with a sentence when that folder is not this account's own.
std::string doorFolder(const host_posix::EnvironmentReader& env);
// "velka-window-", the FNV-1a hash of the data folder's path in lower-case hexadecimal, ".port",
// in the folder.
std::string portFilePath(const std::string& folder, const std::string& dataDirectory);

// One open door; closing it (destroying it) stops listening and deletes the port file.
class Door : public QObject {
    Q_OBJECT

public:
    // Listens on the IPv4 loopback and writes the port to the file. Each line "velka:show" is
    // answered "ok" and calls `onShow`. Throws std::runtime_error with a sentence on failure.
    static std::unique_ptr<Door> open(std::string portFile, std::function<void()> onShow);
    ~Door() override;

    Door(std::string portFile, std::function<void()> onShow);
    std::uint16_t port() const;

private:
    void serve();

    std::string _portFile;
    std::function<void()> _onShow;
    QTcpServer* _server = nullptr;
};

// Whether another copy answered at the door of the port file. Only a regular file owned by this
// account is trusted, and only a listener of this account's is knocked at: one of another
// account's is left at once. Connecting waits at most 1 second and the answer at most 2.
bool knock(const std::string& portFile);

// The application's window behind the keeper's seam.
class QtKeptWindow final : public QObject, public KeptWindow {
    Q_OBJECT

public:
    explicit QtKeptWindow(QWidget* window);

    void manage(std::function<void()> onClose) override;
    void show() override;
    void focus() override;
    void hide() override;
    void minimise() override;
    void allowClose() override;
    void destroy() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& widget() const;

    QPointer<QWidget> _window;
    std::function<void()> _onClose;
    bool _preventClose = false;
};

// The tray icon's image: "assets/brand/icon.ico" in the executable's folder.
std::string trayIconBeside(const std::string& executable);

// The system tray, with the icon's image at the path given.
class QtTray final : public Tray {
public:
    explicit QtTray(std::string iconPath);
    std::unique_ptr<TrayIcon> show(const std::string& tooltip, TrayActions actions) override;

private:
    std::string _iconPath;
};

}  // namespace velka::app
