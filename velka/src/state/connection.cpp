/*
 * Settles which board the application talks to, then builds a client and a typed API for it.
 * `decideBoard` weighs the environment, the saved choice and the remembered board; its answer
 * becomes the state of `BoardAddressNotifier`. `boardClientProvider` watches that state and makes
 * a client through `chooseClient`, whose signals feed `ConnectionStatusNotifier`, and
 * `BoardApiNotifier` wraps the client. The notifier's operations write the saved choice and the
 * remembered board before they set the new address, which renews the client. Worker starts, stops
 * and retries share `workerGeneration` in the services, so a newer one ends an older retry loop.
 */
#include "state/connection.hpp"

#include "api/app_board_client.hpp"
#include "api/board_api.hpp"
#include "api/cloud_login.hpp"
#include "api/secure_token_store.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "client/cloud_http.hpp"
#include "client/cloud_session.hpp"
#include "host/background.hpp"
#include "host/engine_host_io.hpp"
#include "host/host.hpp"
#include "start/engine.hpp"
#include "state/future_coroutine.hpp"

#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <stdexcept>

namespace velka::app {

namespace {

// These names are what earlier runs stored under: renaming one makes the board saved on a machine
// look absent. Address, name and kind go to the preferences, while the token key is used with the
// token store's own read, write and delete.
const QString kBoardUrlKey = QStringLiteral("velka.board.url");
const QString kBoardNameKey = QStringLiteral("velka.board.name");
const QString kBoardTokenKey = QStringLiteral("velka.board.token");
const QString kBoardKindKey = QStringLiteral("velka.board.kind");

constexpr std::string_view kEnvironmentBoardName = "from the environment";
constexpr int kNetworkBoardPort = 8788;
constexpr std::chrono::seconds kFirstWorkerWait{10};
// Waits shorter than this are doubled, so it bounds the doubling and not the wait itself, which
// can end above it.
constexpr std::chrono::seconds kLongestDoublingWait{300};

QString qText(const std::string& text) { return QString::fromStdString(text); }

// The API keeps the client it was made over alive.
struct ApiOverClient {
    // `api` is built over `*client`, so `client` has to be declared first: members are initialised
    // in the order of declaration and destroyed in reverse, which keeps the client alive for as
    // long as the API refers to it.
    explicit ApiOverClient(std::shared_ptr<AppBoardClient> made) : client(std::move(made)), api(*client) {}
    std::shared_ptr<AppBoardClient> client;
    BoardApi api;
};

// The session is used for a cloud board and the board's token for a network one; a `relay` board
// takes the same path as a `lan` board.
std::shared_ptr<AppBoardClient> thisMachinesClient(const Host& machine, const BoardAddress& board,
                                                   std::shared_ptr<CloudSession> session) {
    if (board.kind == BoardKind::cloud) {
        CloudOptions options;
        options.session = std::move(session);
        options.machineId = machine.machineId();
        options.name = machine.machineName();
        options.platform = "windows";
        return std::make_shared<AppBoardClient>(cloudBoardMaker(std::move(options)));
    }
    RemoteOptions options;
    options.address = board.address;
    options.machineId = machine.machineId();
    options.name = machine.machineName();
    options.platform = "windows";
    options.token = board.token;
    return std::make_shared<AppBoardClient>(remoteBoardMaker(std::move(options)));
}

QFuture<void> afterSeconds(std::chrono::seconds wait) {
    // QPromise can be moved but not copied, so the timer's callback shares ownership of it, and
    // that keeps it alive until the wait is over.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto future = promise->future();
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(wait), QCoreApplication::instance(),
                       [promise] { promise->finish(); });
    return future;
}

// The board named in the environment, when one is. A board on this machine itself (the one
// `bash scripts/run` starts) is named after this machine, as the local board is everywhere else:
// "from the environment" would read as a place in "Runs on …" and "… is offline".
std::optional<BoardAddress> environmentBoard(const Host& machine) {
    auto named = machine.boardFromEnvironment();
    // A variable that is set but blank counts as not set, and the decision goes on to the saved
    // choice.
    if (!named || trimJs(*named).empty()) return std::nullopt;
    const std::string address = BoardAddress::normalise(*named);
    const auto uri = parseUri(address);
    const bool onThisMachine = uri && isLoopbackHost(uri->host);
    return BoardAddress{.address = address,
                        .boardName = onThisMachine ? machine.machineName() : std::string(kEnvironmentBoardName),
                        .token = "",
                        .mode = BoardMode::member,
                        .kind = BoardKind::lan};
}

// The first source that answers wins: the environment, then the saved choice, then the remembered
// board. An environment board returns before the choice is read, so it also leaves a saved cloud
// worker unstarted here. The services are taken by value because the coroutine goes on after the
// caller has returned.
QFuture<std::optional<BoardAddress>> decideBoard(std::shared_ptr<ConnectionServices> services) {
    if (auto fromEnvironment = environmentBoard(*services->host)) co_return fromEnvironment;
    const auto choice = services->savedChoice();
    if (choice) {
        // These two modes give no board address, and the remembered board is not consulted as a
        // fallback.
        if (choice->mode == BoardMode::own || choice->mode == BoardMode::host) co_return std::nullopt;
        if (choice->cloudWorker()) {
            // Not awaited: the board is decided while the worker starts (or waits to retry).
            if (choice->botClient()) keepCloudWorker(services, choice->address, choice->token);
        } else if (!choice->address.empty()) {
            // The choice supplies the address and name; the token and the kind come from the
            // remembered record, so it is looked up even though the address is already known.
            auto reading = rememberedBoard(*services->tokens);
            auto remembered = co_await reading;
            const std::string normalised = BoardAddress::normalise(choice->address);
            if (remembered && (remembered->address == choice->address || remembered->address == normalised)) {
                auto board = remembered->copyWith({.boardName = choice->boardName.empty()
                                                                    ? remembered->boardName
                                                                    : choice->boardName});
                // The session is restored only to learn whether the sign-in still exists and is
                // then dropped; `chooseClient` restores one again for the client.
                if (board.kind == BoardKind::cloud) {
                    auto restoring = services->restore(board.address);
                    auto session = co_await restoring;
                    if (!session) co_return std::nullopt;
                }
                co_return board;
            }
            // The chosen board is not the remembered one, so the remembered token is not sent to
            // it: it is tried as a network board without a token.
            co_return BoardAddress{.address = normalised,
                                   .boardName = choice->boardName,
                                   .token = "",
                                   .mode = BoardMode::member,
                                   .kind = BoardKind::lan};
        }
    }
    // Reached without a saved choice, with a cloud worker's choice, or with an empty address. For
    // a cloud worker the choice names the workers address, so the board to show comes from the
    // remembered record.
    auto remembered = rememberedAndSignedIn(services);
    co_return co_await remembered;
}

// `made` is shared with the provider's dispose callback: the client is put there as soon as it
// exists, so disposal can close it even though the coroutine's result is delivered separately.
// Parameters are taken by value because they must outlive the suspensions.
QFuture<std::shared_ptr<AppBoardClient>> chooseClient(Ref ref, std::shared_ptr<ConnectionServices> services,
                                                      QFuture<std::optional<BoardAddress>> decided,
                                                      std::shared_ptr<std::shared_ptr<AppBoardClient>> made) {
    const auto board = co_await decided;
    if (!board) co_return nullptr;
    std::shared_ptr<CloudSession> session;
    if (board->kind == BoardKind::cloud) {
        auto restoring = services->restore(board->address);
        session = co_await restoring;
        if (!session) {
            // The sign-in is gone: the board is forgotten, as a step of its own after this build.
            if (ref.mounted()) {
                QPointer<BoardAddressNotifier> addresses = &ref.notifier(boardAddressProvider);
                QTimer::singleShot(0, addresses.data(), [addresses] {
                    if (addresses) addresses->forget();
                });
            }
            co_return nullptr;
        }
    }
    // The provider may have been disposed during the waits, and its dispose callback would then
    // have found nothing to close. From this check to the storing of the client there is no
    // suspension, so a client is not made for a build that is already gone.
    if (!ref.mounted()) co_return nullptr;
    auto client = services->makeClient ? services->makeClient(*board, session)
                                       : thisMachinesClient(*services->host, *board, session);
    *made = client;
    // The notifier is the context object of both connections, so Qt drops them when it is
    // destroyed and the raw pointer in the lambdas is not used afterwards.
    auto& status = ref.notifier(connectionStatusProvider);
    QObject::connect(client.get(), &AppBoardClient::stateChanged, &status,
                     [status = &status](ConnectionState state) { status->set(state); });
    QObject::connect(client.get(), &AppBoardClient::refused, &status,
                     [status = &status](const QString& message) { status->refuse(message.toStdString()); });
    co_return client;
}

}  // namespace

std::string_view boardKindName(BoardKind kind) {
    switch (kind) {
        case BoardKind::lan: return "lan";
        case BoardKind::relay: return "relay";
        case BoardKind::cloud: return "cloud";
    }
    // Reached only by a value outside the enumerators; it agrees with the fallback of
    // `boardKindFromName`.
    return "lan";
}

BoardKind boardKindFromName(std::string_view name) {
    // Searching through `boardKindName` keeps the two directions in step, but a new kind has to be
    // added to this list as well, or its saved name reads back as `lan`.
    for (BoardKind kind : {BoardKind::lan, BoardKind::relay, BoardKind::cloud})
        if (boardKindName(kind) == name) return kind;
    return BoardKind::lan;
}

std::string BoardAddress::normalise(std::string_view text) {
    std::string given = trimJs(text);
    if (given.empty()) return "";
    // The scheme is added before parsing so that a bare "board:9000" is read as host and port, not
    // as a scheme named "board".
    if (given.find("://") == std::string::npos) given = "ws://" + given;
    auto uri = parseUri(given);
    if (!uri) return given;
    // The default port is for the unencrypted schemes only; a "wss" or "https" address without a
    // port keeps none.
    if (!uri->port && (uri->scheme == "ws" || uri->scheme == "http")) {
        uri->scheme = "ws";
        uri->port = kNetworkBoardPort;
        return uri->toString();
    }
    if (uri->scheme == "http") uri->scheme = "ws";
    else if (uri->scheme == "https") uri->scheme = "wss";
    return uri->toString();
}

// Address, token and kind are carried over unchanged, and an absent name keeps the old one. A
// requested mode is ignored.
BoardAddress BoardAddress::copyWith(const BoardAddressChanges& changes) const {
    BoardAddress copy = *this;
    if (changes.boardName) copy.boardName = *changes.boardName;
    copy.mode = BoardMode::member;
    return copy;
}

// Missing fields become empty text and an unknown kind becomes `lan`. The "mode" that `toJson`
// writes is not read back, since the default is already the one mode in use; a value that is not
// an object gives an empty address.
BoardAddress BoardAddress::fromJson(const Json& json) {
    BoardAddress board;
    if (!json.is_object()) return board;
    board.address = textOr(json, "address", "");
    board.boardName = textOr(json, "boardName", "");
    board.token = textOr(json, "token", "");
    board.kind = boardKindFromName(textOr(json, "kind", ""));
    return board;
}

Json BoardAddress::toJson() const {
    Json json = Json::object();
    json["address"] = address;
    json["boardName"] = boardName;
    json["token"] = token;
    json["mode"] = nameOf(mode);
    json["kind"] = std::string(boardKindName(kind));
    return json;
}

// The callbacks hold references to `engine` and `keeper`, so both must outlive the services and
// every copy of them. `makeClient` is left unset, which makes `chooseClient` fall back to
// `thisMachinesClient`.
std::shared_ptr<ConnectionServices> appConnectionServices(EngineHost& engine, Keeper& keeper) {
    auto services = std::make_shared<ConnectionServices>();
    services->host = &host();
    services->tokens = &tokenStore();
    services->savedChoice = [&engine] { return engine.savedChoice(); };
    services->saveChoice = [&engine](const BoardChoice& choice) { engine.saveChoice(choice); };
    services->startCloudWorker = [&engine](std::string token, std::string url) {
        return engine.startCloudWorker(std::move(token), std::move(url));
    };
    services->stopCloudWorker = [&engine] { return engine.stopCloudWorker(); };
    services->workerRunning = [&engine] { return engine.running(); };
    services->keepWorkingInBackground = [&keeper](bool on, std::string board) {
        keeper.keepWorkingInBackground(on, board);
    };
    services->restore = [](std::string base) { return CloudLogin::restore(qText(base)); };
    services->signIn = [](std::string base, std::string user, std::string password) {
        return CloudLogin::signIn(qText(base), qText(user), qText(password));
    };
    services->signOut = [](std::shared_ptr<CloudSession> session) { return CloudLogin::signOut(std::move(session)); };
    services->forgetSession = [] { return CloudLogin::forget(); };
    services->mintMachineToken = [](std::shared_ptr<CloudSession> session, std::string name) {
        return mintMachineToken(std::move(session), std::move(name));
    };
    services->wait = afterSeconds;
    services->debug = [](const std::string& line) { qDebug("%s", line.c_str()); };
    return services;
}

const Provider<std::shared_ptr<ConnectionServices>> connectionServicesProvider(
    "connectionServices", Lifetime::keepAlive, [](Ref&) -> std::shared_ptr<ConnectionServices> {
        // Reading the services in a scope that `provideConnection` has not set up fails at once
        // instead of handing out null pointers.
        throw std::logic_error("The application's state was started without its connection to the machine.");
    });

const Provider<std::string> cloudBaseProvider("cloudBase", Lifetime::keepAlive,
                                              [](Ref&) { return defaultCloudBase(); });

void provideConnection(Scope& scope, std::shared_ptr<ConnectionServices> services) {
    // The lambda returns the same shared object on each build, so the notifiers and retry loops
    // see one `workerGeneration`.
    scope.overrideWith(connectionServicesProvider,
                       Provider<std::shared_ptr<ConnectionServices>>::with([services](Ref&) { return services; }));
}

QFuture<void> rememberBoard(SecureTokenStore& tokens, std::optional<BoardAddress> board) {
    // The store is passed by reference but the coroutine suspends, so a guarded pointer tells
    // afterwards whether it still exists. The `preferences` reference is used only before the
    // first wait.
    QPointer<SecureTokenStore> store = &tokens;
    QSettings& preferences = tokens.preferences();
    if (!board) {
        for (const auto& key : {kBoardUrlKey, kBoardNameKey, kBoardKindKey}) preferences.remove(key);
        // Also a token an older version left in the preferences.
        auto deleting = store->delete_(kBoardTokenKey);
        co_await deleting;
        co_return;
    }
    preferences.setValue(kBoardUrlKey, qText(board->address));
    preferences.setValue(kBoardNameKey, qText(board->boardName));
    auto writing = store->write(kBoardTokenKey, qText(board->token));
    co_await writing;
    // The store may have been destroyed while the token was being written, and its preferences
    // with it.
    if (!store) co_return;
    store->preferences().setValue(kBoardKindKey, qText(std::string(boardKindName(board->kind))));
    store->preferences().sync();
}

// The preferences are read before the wait, so the store is not touched after it. An empty address
// means no board is remembered; a missing token reads as "" and a missing kind as `lan`.
QFuture<std::optional<BoardAddress>> rememberedBoard(SecureTokenStore& tokens) {
    QPointer<SecureTokenStore> store = &tokens;
    const QString address = tokens.preferences().value(kBoardUrlKey).toString();
    if (address.isEmpty()) co_return std::nullopt;
    const QString name = tokens.preferences().value(kBoardNameKey).toString();
    const QString kind = tokens.preferences().value(kBoardKindKey).toString();
    auto reading = store->read(kBoardTokenKey);
    const auto token = co_await reading;
    co_return BoardAddress{.address = address.toStdString(),
                           .boardName = name.toStdString(),
                           .token = token ? token->toStdString() : "",
                           .mode = BoardMode::member,
                           .kind = boardKindFromName(kind.toStdString())};
}

QFuture<std::optional<BoardAddress>> rememberedAndSignedIn(std::shared_ptr<ConnectionServices> services) {
    auto reading = rememberedBoard(*services->tokens);
    auto board = co_await reading;
    if (!board) co_return std::nullopt;
    if (board->kind == BoardKind::cloud) {
        auto restoring = services->restore(board->address);
        auto session = co_await restoring;
        // Only the answer is empty: the saved record stays, and the board comes back on a later
        // start if the session can be restored then.
        if (!session) co_return std::nullopt;
    }
    co_return board;
}

QFuture<void> keepCloudWorker(std::shared_ptr<ConnectionServices> services, std::string workersUrl, std::string token) {
    // Taking a new number makes this loop the current one: an older loop sees the difference at
    // its next check and ends.
    const auto generation = ++services->workerGeneration;
    auto wait = kFirstWorkerWait;
    while (generation == services->workerGeneration) {
        // The outcome is noted in variables because `co_await` is not allowed inside a catch
        // handler, so the pause has to come after the try block.
        std::string failure;
        bool refused = false;
        try {
            auto starting = services->startCloudWorker(token, workersUrl);
            co_await starting;
        } catch (const JoinRefused& error) {
            failure = error.what();
            refused = true;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure.empty()) {
            // Started after another start or stop took over: that one decides, so this one ends.
            if (generation != services->workerGeneration) {
                auto stopping = services->stopCloudWorker();
                co_await stopping;
            }
            co_return;
        }
        services->debug("velka: the worker did not start: " + failure);
        // A refusal stands until the choice changes: trying again would only be refused again.
        if (refused) co_return;
        auto waiting = services->wait(wait);
        co_await waiting;
        // The test comes before the doubling: 160 is below 300 and becomes 320, and 320 is not, so
        // it stays there. The loop condition then checks the generation again, so a start or stop
        // made during the pause ends the loop.
        if (wait < kLongestDoublingWait) wait *= 2;
    }
}

// Watching the services ties the decision to them; `services()` below only reads them, because an
// operation must not subscribe the notifier to anything.
QFuture<std::optional<BoardAddress>> BoardAddressNotifier::build(Ref& ref) {
    return decideBoard(ref.watch(connectionServicesProvider));
}

std::shared_ptr<ConnectionServices> BoardAddressNotifier::services() { return scope().read(connectionServicesProvider); }

QFuture<void> BoardAddressNotifier::forget() {
    // The notifier may be destroyed while the store is working. The guarded pointer then skips the
    // state change, though the record is already removed.
    QPointer<BoardAddressNotifier> self = this;
    auto forgetting = rememberBoard(*services()->tokens, std::nullopt);
    co_await forgetting;
    if (self) self->settle(std::nullopt);
}

QFuture<void> BoardAddressNotifier::chooseMember(BoardAddress address) {
    QPointer<BoardAddressNotifier> self = this;
    auto services = this->services();
    BoardAddress board = address.copyWith({.mode = BoardMode::member});
    const auto saved = services->savedChoice();
    // Saving a plain member choice would clear the worker flag and the token, and the next start
    // would no longer start the worker. With a running cloud worker the choice is therefore left
    // alone and only the remembered board changes, which is where `decideBoard` looks for the
    // board in that case.
    const bool workerKeepsItsChoice = services->workerRunning() && saved && saved->cloudWorker();
    if (!workerKeepsItsChoice)
        services->saveChoice(BoardChoice{.mode = BoardMode::member,
                                         .address = board.address,
                                         .boardName = board.boardName,
                                         .worker = false,
                                         .token = ""});
    auto remembering = rememberBoard(*services->tokens, board);
    co_await remembering;
    if (self) self->settle(board);
}

QFuture<void> BoardAddressNotifier::workForCloud(std::string token, std::string workersUrl) {
    auto services = this->services();
    // The choice is saved before the start, so it is kept even when starting fails. The failure
    // reaches the caller and is not retried here; `decideBoard` takes the choice up again at the
    // next start of the application.
    services->saveChoice(BoardChoice{.mode = BoardMode::member,
                                     .address = workersUrl,
                                     .boardName = boardHostName(workersUrl),
                                     .worker = true,
                                     .token = token});
    // Raised before the start so that a retry loop still waiting with an earlier token gives up
    // instead of starting its worker over this one.
    ++services->workerGeneration;
    auto starting = services->startCloudWorker(token, workersUrl);
    co_await starting;
}

QFuture<void> BoardAddressNotifier::becomeBotClient(std::string address, std::string username, std::string password) {
    QPointer<BoardAddressNotifier> self = this;
    auto services = this->services();
    // Checked before the network is used. The name is trimmed only for this test, and a password
    // made of spaces counts as given.
    if (trimJs(username).empty() || password.empty())
        throw std::runtime_error("Signing in needs your name and password.");
    const std::string base = CloudSession::normaliseBase(address);
    if (base.empty()) throw std::runtime_error("Say where the board is: its https address.");
    auto signingIn = services->signIn(base, username, password);
    auto session = co_await signingIn;
    if (!session) throw std::runtime_error("The sign-in gave no session.");
    auto minting = services->mintMachineToken(session, services->host->machineName());
    const std::string token = co_await minting;
    // Nothing has been saved yet at this point, so a notifier that went away during the sign-in
    // leaves the machine's choice as it was.
    if (!self) co_return;
    auto working = self->workForCloud(token, workersUrlFor(base));
    co_await working;
    // Done only after the worker has started, so a failed start does not leave the application set
    // to stay in the background.
    services->keepWorkingInBackground(true, boardHostName(base));
    if (!self) co_return;
    // The session's own base is stored, not the typed address, because `chooseClient` later passes
    // this address to `restore` to find the session again.
    const BoardAddress cloud{.address = session->base(),
                             .boardName = boardHostName(base),
                             .token = "",
                             .mode = BoardMode::member,
                             .kind = BoardKind::cloud};
    // This step comes last: the worker is running with its choice saved by then, so `chooseMember`
    // keeps that choice and just remembers and shows the cloud board.
    auto choosing = self->chooseMember(cloud);
    co_await choosing;
}

QFuture<void> BoardAddressNotifier::stopWorkingForCloud() {
    auto services = this->services();
    // Raised before the stop is awaited, so a retry loop in its pause cannot start the worker
    // again afterwards.
    ++services->workerGeneration;
    auto stopping = services->stopCloudWorker();
    co_await stopping;
    // The choice is read after the wait, so what is changed is the choice as it stands now. Its
    // address and name are kept while the worker flag and token are cleared. From here on only the
    // shared services are used, so the notifier need not be alive.
    const auto saved = services->savedChoice();
    if (saved && saved->cloudWorker())
        services->saveChoice(saved->copyWith({.worker = false, .token = std::string()}));
    services->keepWorkingInBackground(false, "");
}

QFuture<void> BoardAddressNotifier::signOutCloud() {
    QPointer<BoardAddressNotifier> self = this;
    auto services = this->services();
    const auto saved = services->savedChoice();
    // The saved choice counts as well as a running worker, because a worker that has not started
    // yet may still have a retry loop waiting.
    if (services->workerRunning() || (saved && saved->botClient())) {
        auto stopping = stopWorkingForCloud();
        co_await stopping;
    }
    if (!self) co_return;
    // The outer optional is the loaded value and the inner one the board, so both are tested
    // before the kind is read.
    const auto current = self->state().value;
    if (current && *current && (*current)->kind == BoardKind::cloud) {
        auto restoring = services->restore((*current)->address);
        auto session = co_await restoring;
        // Without a session there is nothing to sign out of, so only the saved sign-in is
        // forgotten.
        auto ending = session ? services->signOut(session) : services->forgetSession();
        co_await ending;
    }
    if (!self) co_return;
    // Comes last because it clears the address that the sign-out above still needs.
    auto forgetting = self->forget();
    co_await forgetting;
}

void ConnectionStatusNotifier::set(ConnectionState state) {
    // After `refuse("no")` a following `lost` keeps "no", so the reason stays visible when the
    // link closes. A different state clears it: `connecting` and then `lost` ends with an empty
    // message.
    const bool afterRefusal = state == ConnectionState::lost && this->state().state == ConnectionState::lost &&
                              !this->state().message.empty();
    setState(ConnectionStatus{state, afterRefusal ? this->state().message : ""});
}

void ConnectionStatusNotifier::refuse(std::string message) {
    setState(ConnectionStatus{ConnectionState::lost, std::move(message)});
}

ConnectionStatus ConnectionStatusNotifier::build(Ref&) { return ConnectionStatus{}; }

bool ReachedOnce::build(Ref& ref) {
    QPointer<ReachedOnce> self = this;
    // The listener only ever sets true, so a link that drops later does not undo it.
    ref.listen(connectionStatusProvider, [self](const ConnectionStatus& status) {
        if (self && status.state == ConnectionState::connected && !self->state()) self->setState(true);
    });
    // The status is read and not watched: watching would rebuild this notifier on each change and
    // put it back to false once the link is lost. The reading covers a link that was already up
    // before the listener was added.
    return ref.read(connectionStatusProvider).state == ConnectionState::connected;
}

std::shared_ptr<BoardApi> BoardApiNotifier::build(Ref& ref) {
    const auto client = ref.watch(boardClientProvider);
    // A client that is loading or failed counts as none, so the API is withdrawn while the address
    // is changing.
    if (client.isLoading() || client.hasError() || !client.value || !*client.value) return nullptr;
    const auto& now = *client.value;
    // For an unchanged client the same API object is returned, because state that is reloaded for
    // a new API would otherwise start again for nothing.
    if (state() && &state()->client() == now.get()) return state();
    auto holder = std::make_shared<ApiOverClient>(now);
    // The aliasing constructor yields a pointer to the API that owns the whole holder, so the
    // client lives as long as someone keeps the API.
    return std::shared_ptr<BoardApi>(holder, &holder->api);
}

const NotifierProvider<BoardAddressNotifier> boardAddressProvider("boardAddress");

const FutureProvider<std::shared_ptr<AppBoardClient>> boardClientProvider(
    "boardClient", Lifetime::keepAlive, [](Ref& ref) {
        auto services = ref.watch(connectionServicesProvider);
        // Watching the address makes a change of board rebuild this provider, which runs the
        // dispose callback below for the previous client.
        auto decided = ref.watchFuture(boardAddressProvider);
        auto made = std::make_shared<std::shared_ptr<AppBoardClient>>();
        // The old client goes with its address: at most one client at a time.
        ref.onDispose([made] {
            if (*made) (*made)->close();
        });
        return chooseClient(ref, std::move(services), std::move(decided), std::move(made));
    });

const NotifierProvider<BoardApiNotifier> boardApiProvider("boardApi");
const NotifierProvider<ConnectionStatusNotifier> connectionStatusProvider("connectionStatus");
const NotifierProvider<ReachedOnce> reachedOnceProvider("reachedOnce");

}  // namespace velka::app
