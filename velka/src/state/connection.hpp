#pragma once
// Which board the application works with: decided at start, kept across restarts, the one
// board client for it and the typed board API over that client, the state of the link, and
// the actions of signing in to a cloud board as a bot client, stopping that work and signing
// out. It also keeps the in-process worker of a saved bot-client choice running.
//
// The root of the application's state: every other container reaches the board through
// `boardApiProvider`.

#include "base/json.hpp"
#include "client/board_client.hpp"
#include "host/bot_client.hpp"
#include "state/providers.hpp"

#include <QFuture>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velka {
class AppBoardClient;
class BoardApi;
class CloudSession;
class Host;
class SecureTokenStore;
}  // namespace velka

namespace velka::app {

class EngineHost;
class Keeper;

// How the board is reached: `lan` and `relay` by the network board client, `cloud` by the
// cloud board client. Saved by name.
enum class BoardKind { lan, relay, cloud };

std::string_view boardKindName(BoardKind kind);
// A name that is missing or unknown reads as `lan`.
BoardKind boardKindFromName(std::string_view name);

struct BoardAddressChanges;

// Where the application's board is.
struct BoardAddress {
    // A network board's WebSocket address (always normalised), or the cloud session's base.
    std::string address;
    // The name shown for the board; may be empty.
    std::string boardName;
    // The machine token a board on the network is shown; never used for a cloud board.
    std::string token;
    // Always `member`.
    BoardMode mode = BoardMode::member;
    BoardKind kind = BoardKind::lan;

    // A bare host gets "ws://" and port 8788, "http" becomes "ws" (with 8788 when it has no
    // port), "https" becomes "wss" without a port; anything else stays as it is.
    static std::string normalise(std::string_view text);

    // Mode is `member` whatever is asked.
    BoardAddress copyWith(const BoardAddressChanges& changes) const;
    static BoardAddress fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const BoardAddress&) const = default;
};

struct BoardAddressChanges {
    std::optional<std::string> boardName;
    std::optional<BoardMode> mode;
};

// The link as the views see it.
struct ConnectionStatus {
    ConnectionState state = ConnectionState::connecting;
    // The board's refusal, "" when there is none.
    std::string message;
    bool operator==(const ConnectionStatus&) const = default;
};

// What the connection reaches outside the state. The application's own are made by
// `appConnectionServices`; tests give their own.
struct ConnectionServices {
    // The machine's name, id and a board named in the environment.
    const Host* host = nullptr;
    // The preferences store (the remembered board) and secure storage (its machine token).
    SecureTokenStore* tokens = nullptr;

    // The in-process worker and the machine's saved board choice.
    std::function<std::optional<BoardChoice>()> savedChoice;
    std::function<void(const BoardChoice&)> saveChoice;
    std::function<QFuture<void>(std::string token, std::string workersUrl)> startCloudWorker;
    std::function<QFuture<void>()> stopCloudWorker;
    std::function<bool()> workerRunning;
    // Window keeping: on (with the board's host name) or off.
    std::function<void(bool on, std::string board)> keepWorkingInBackground;

    // The cloud sign-in: the saved session of a base address (null when none), a new one, its
    // end, and forgetting the saved one.
    std::function<QFuture<std::shared_ptr<CloudSession>>(std::string base)> restore;
    std::function<QFuture<std::shared_ptr<CloudSession>>(std::string base, std::string user, std::string password)>
        signIn;
    std::function<QFuture<void>(std::shared_ptr<CloudSession>)> signOut;
    std::function<QFuture<void>()> forgetSession;
    std::function<QFuture<std::string>(std::shared_ptr<CloudSession>, std::string machineName)> mintMachineToken;

    // The pause between two tries of the worker.
    std::function<QFuture<void>(std::chrono::seconds)> wait;
    // One line of debug output.
    std::function<void(const std::string&)> debug;
    // Makes the board client of an address (the cloud's with its session); by default the
    // network board or the cloud board of this machine.
    std::function<std::shared_ptr<AppBoardClient>(const BoardAddress&, std::shared_ptr<CloudSession>)> makeClient;

    // Raised by each start and stop of the work for a cloud board; a retry loop goes on only
    // while the number it took is still the current one.
    std::uint64_t workerGeneration = 0;
};

// The application's own: the engine host's choice and worker, the window keeper, the process's
// host and token store, the cloud sign-in and a Qt timer.
std::shared_ptr<ConnectionServices> appConnectionServices(EngineHost& engine, Keeper& keeper);

// Where the connection finds its services; the root scope sets it (`provideConnection`).
extern const Provider<std::shared_ptr<ConnectionServices>> connectionServicesProvider;
// The cloud board's address: where the sign-in signs in and whose host the screens name. The
// build's setting (`defaultCloudBase()`, VELKA_CLOUD_BASE) and nothing else, so configuring
// another cloud moves both.
extern const Provider<std::string> cloudBaseProvider;
void provideConnection(Scope& scope, std::shared_ptr<ConnectionServices> services);

// The remembered board: address and name and kind in the preferences, the token in secure
// storage. None removes them all.
QFuture<void> rememberBoard(SecureTokenStore& tokens, std::optional<BoardAddress> board);
QFuture<std::optional<BoardAddress>> rememberedBoard(SecureTokenStore& tokens);
// The remembered board, a cloud one only while its sign-in can be restored.
QFuture<std::optional<BoardAddress>> rememberedAndSignedIn(std::shared_ptr<ConnectionServices> services);
// Starts the worker, and again after 10, 20, 40, 80, 160 and then every 320 seconds, until it
// runs, the board refuses this machine, or another start or stop happens.
QFuture<void> keepCloudWorker(std::shared_ptr<ConnectionServices> services, std::string workersUrl, std::string token);

class BoardAddressNotifier final : public AsyncNotifier<std::optional<BoardAddress>> {
public:
    // The board is forgotten: the sign-in screen shows; the saved choice stays.
    QFuture<void> forget();
    // The board chosen as a member, remembered; a running worker's choice is kept.
    QFuture<void> chooseMember(BoardAddress address);
    // Saves a bot-client choice for the workers address and starts the worker.
    QFuture<void> workForCloud(std::string token, std::string workersUrl);
    // Signs in to the cloud board, mints a machine token, works for the board, keeps working in
    // the background and chooses the cloud board. Fails with the first step's failure.
    QFuture<void> becomeBotClient(std::string address, std::string username, std::string password);
    QFuture<void> stopWorkingForCloud();
    QFuture<void> signOutCloud();

protected:
    QFuture<std::optional<BoardAddress>> build(Ref& ref) override;

private:
    std::shared_ptr<ConnectionServices> services();
    void settle(std::optional<BoardAddress> address) { setValue(std::move(address)); }
};

class ConnectionStatusNotifier final : public Notifier<ConnectionStatus> {
public:
    // The client's new state; a `lost` right after a refusal keeps the refusal's message.
    void set(ConnectionState state);
    // The board turned this machine away.
    void refuse(std::string message);

protected:
    ConnectionStatus build(Ref& ref) override;
};

class ReachedOnce final : public Notifier<bool> {
protected:
    bool build(Ref& ref) override;
};

// The board decided at start, then changed only by the notifier's operations.
extern const NotifierProvider<BoardAddressNotifier> boardAddressProvider;
// The one board client of the address, none without one; closed when the address changes.
extern const FutureProvider<std::shared_ptr<AppBoardClient>> boardClientProvider;
// The typed board API over the client; none while there is no client.
class BoardApiNotifier;
extern const NotifierProvider<BoardApiNotifier> boardApiProvider;
extern const NotifierProvider<ConnectionStatusNotifier> connectionStatusProvider;
// True once the link was `connected`, for as long as the application runs.
extern const NotifierProvider<ReachedOnce> reachedOnceProvider;

class BoardApiNotifier final : public Notifier<std::shared_ptr<BoardApi>> {
protected:
    std::shared_ptr<BoardApi> build(Ref& ref) override;
};

}  // namespace velka::app
