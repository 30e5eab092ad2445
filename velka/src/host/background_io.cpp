#include "host/background_io.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "host/host_posix.hpp"
#include "platform/platform.hpp"
#include "store/json_files.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QHostAddress>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace velka::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShowLine = "velka:show";
// A knock is one short line: a peer that sends more without a line end is not a knock.
constexpr qint64 kLongestDoorLine = 256;
constexpr int kKnockConnectMs = 1000;
constexpr int kKnockAnswerMs = 2000;
constexpr int kDoorQuietMs = 5000;

std::string lowerHex(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

// The port a trusted port file names: a regular file of this account's (not a link), holding
// a port number.
std::optional<quint16> trustedPort(const std::string& portFile) {
    struct stat status {};
    if (::lstat(portFile.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return std::nullopt;
    const auto text = readFileIfAny(portFile);
    if (!text || text->size() > 32) return std::nullopt;
    const auto port = wholeFromText(trimJs(*text));
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    return static_cast<quint16>(*port);
}

// Whether the socket at the far end of a connection to the loopback belongs to this account.
// The loopback is every account's, and a port file can outlive the door it named: another
// account may be listening on that port since. The kernel's socket tables name the owner of
// the door's end of this very connection (an accepted socket is its listener's).
bool answeredByThisAccount(const QTcpSocket& socket) {
    const std::string loopback = QHostAddress(QHostAddress::LocalHost).toString().toStdString();
    const auto owner = platform::tcpSocketOwner(platform::TcpEnd{.address = loopback, .port = socket.peerPort()},
                                                platform::TcpEnd{.address = loopback, .port = socket.localPort()});
    return owner && *owner == platform::userId();
}

class QtTrayIcon final : public TrayIcon {
public:
    QtTrayIcon(std::unique_ptr<QSystemTrayIcon> icon, std::unique_ptr<QMenu> menu)
        : _menu(std::move(menu)), _icon(std::move(icon)) {}
    void hide() override { _icon->hide(); }

private:
    // The icon goes before its menu.
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
};

}  // namespace

std::uint32_t fnv1a(std::string_view bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

std::string doorFolder(const host_posix::EnvironmentReader& env) {
    if (auto runtime = baseFolder(env, "XDG_RUNTIME_DIR")) return *runtime;
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error) temporary = "/tmp";
    const std::string folder = (temporary / ("velka-" + std::to_string(::geteuid()))).string();
    // Refuses a folder another account made or a link put in its place.
    platform::makeOwnFolder(folder);
    return folder;
}

std::string portFilePath(const std::string& folder, const std::string& dataDirectory) {
    return folder + "/velka-window-" + lowerHex(fnv1a(dataDirectory)) + ".port";
}

Door::Door(std::string portFile, std::function<void()> onShow)
    : _portFile(std::move(portFile)), _onShow(std::move(onShow)), _server(new QTcpServer(this)) {}

std::unique_ptr<Door> Door::open(std::string portFile, std::function<void()> onShow) {
    auto door = std::make_unique<Door>(std::move(portFile), std::move(onShow));
    if (!door->_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on the loopback: " + door->_server->errorString().toStdString());
    writeFileAtomic(door->_portFile, std::to_string(door->port()), FileAccess::ownerOnly);
    QObject::connect(door->_server, &QTcpServer::newConnection, door.get(), &Door::serve);
    return door;
}

Door::~Door() {
    _server->close();
    std::error_code ignored;
    fs::remove(_portFile, ignored);
}

std::uint16_t Door::port() const { return _server->serverPort(); }

void Door::serve() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        // A connection that says nothing for a while is dropped: nobody can hold the door's
        // connections open.
        QTimer::singleShot(kDoorQuietMs, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const std::string line = trimJs(lenientUtf8(socket->readLine().toStdString()));
                if (line != kShowLine) continue;
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromHost();
                if (_onShow) _onShow();
                return;
            }
            if (socket->bytesAvailable() > kLongestDoorLine) socket->abort();
        });
    }
}

bool knock(const std::string& portFile) {
    const auto port = trustedPort(portFile);
    if (!port) return false;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, *port);
    if (!socket.waitForConnected(kKnockConnectMs)) return false;
    // Another account's listener is told nothing, and its "ok" would not be believed.
    if (!answeredByThisAccount(socket)) {
        socket.abort();
        return false;
    }
    socket.write(kShowLine);
    socket.write("\n");
    if (!socket.waitForBytesWritten(kKnockConnectMs)) {
        socket.abort();
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kKnockAnswerMs) || socket.bytesAvailable() > kLongestDoorLine) {
            socket.abort();
            return false;
        }
    }
    const bool answered = trimJs(lenientUtf8(socket.readLine().toStdString())) == "ok";
    socket.abort();
    return answered;
}

QtKeptWindow::QtKeptWindow(QWidget* window) : _window(window) {}

QWidget& QtKeptWindow::widget() const {
    if (!_window) throw std::runtime_error("the window is gone.");
    return *_window;
}

void QtKeptWindow::manage(std::function<void()> onClose) {
    widget().installEventFilter(this);
    _onClose = std::move(onClose);
    _preventClose = true;
}

bool QtKeptWindow::eventFilter(QObject* watched, QEvent* event) {
    if (_preventClose && watched == _window && event->type() == QEvent::Close) {
        event->ignore();
        if (_onClose) _onClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QtKeptWindow::show() {
    auto& window = widget();
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
}

void QtKeptWindow::focus() {
    widget().raise();
    widget().activateWindow();
}

void QtKeptWindow::hide() { widget().hide(); }

void QtKeptWindow::minimise() { widget().showMinimized(); }

void QtKeptWindow::allowClose() { _preventClose = false; }

// Closing, now that the close button is let through, takes the window down; whoever made the
// window keeps owning it.
void QtKeptWindow::destroy() { widget().close(); }

std::string trayIconBeside(const std::string& executable) {
    return (fs::path(executable).parent_path() / "assets" / "brand" / "icon.ico").string();
}

QtTray::QtTray(std::string iconPath) : _iconPath(std::move(iconPath)) {}

std::unique_ptr<TrayIcon> QtTray::show(const std::string& tooltip, TrayActions actions) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    // Every size the file holds, so the tray takes the one it shows rather than a scaled one.
    const QIcon image(QString::fromStdString(_iconPath));
    if (image.isNull() || image.availableSizes().isEmpty()) return nullptr;
    auto icon = std::make_unique<QSystemTrayIcon>(image);
    // The tooltip names the board, which is the board's own text: a tooltip that looks like
    // markup is read as rich text, so such a one goes escaped and shows as written.
    const QString tip = QString::fromStdString(tooltip);
    icon->setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal) : tip);
    auto menu = std::make_unique<QMenu>();
    QObject::connect(menu->addAction(QStringLiteral("Open velka")), &QAction::triggered, icon.get(),
                     [open = actions.open] { if (open) open(); });
    menu->addAction(QStringLiteral("Bot client: working"))->setEnabled(false);
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("Quit")), &QAction::triggered, icon.get(),
                     [quit = actions.quit] { if (quit) quit(); });
    icon->setContextMenu(menu.get());
    QObject::connect(icon.get(), &QSystemTrayIcon::activated, icon.get(),
                     [open = actions.open](QSystemTrayIcon::ActivationReason reason) {
                         if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && open) open();
                     });
    icon->show();
    return std::make_unique<QtTrayIcon>(std::move(icon), std::move(menu));
}

}  // namespace velka::app
