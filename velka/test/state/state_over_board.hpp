#pragma once
// The application's state over a board client the test makes: one root scope whose board
// client is given, with preferences and secure storage in a temporary folder.

#include "api/app_board_client.hpp"
#include "api/board_api.hpp"
#include "api/secure_token_store.hpp"
#include "state/connection.hpp"
#include "state/providers.hpp"

#include "fake_board_client.hpp"
#include "fake_secret_storage.hpp"
#include "qt_waiting.hpp"
#include "temp_folder.hpp"

#include <QSettings>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

class StateOverBoard {
public:
    StateOverBoard() {
        auto services = std::make_shared<app::ConnectionServices>();
        services->tokens = &store;
        app::provideConnection(scope, services);
        scope.overrideWith(app::boardClientProvider,
                           app::FutureProvider<std::shared_ptr<AppBoardClient>>::with(
                               [this](app::Ref&) { return QtFuture::makeReadyFuture(client); }));
    }
    ~StateOverBoard() {
        if (client) client->close();
    }
    StateOverBoard(const StateOverBoard&) = delete;
    StateOverBoard& operator=(const StateOverBoard&) = delete;

    // The board client from now on; the containers that watch the board API are built again.
    void connect(ClientMaker maker) {
        if (client) client->close();
        client = std::make_shared<AppBoardClient>(std::move(maker));
        scope.invalidate(app::boardClientProvider);
    }
    bool waitFor(const std::function<bool()>& condition) const { return QTest::qWaitFor(condition, kDeadlineMs); }

    TempFolder folder;
    SecureTokenStore store{std::make_unique<QSettings>(QString::fromStdString(folder / "preferences.ini"), QSettings::IniFormat),
                           std::make_unique<FakeSecretStorage>(std::make_shared<FakeSecrets>())};
    std::shared_ptr<AppBoardClient> client;
    app::Scope scope;
};

// Over a board written for the tests; none at all with `withBoard` false.
class StateOverFakeBoard : public StateOverBoard {
public:
    explicit StateOverFakeBoard(bool withBoard = true) {
        if (withBoard) connect(board->maker());
    }

    // The requests of that name sent so far, in order.
    std::vector<Json> sent(const std::string& op) const {
        std::vector<Json> args;
        for (const auto& request : board->sent())
            if (request.op == op) args.push_back(request.args);
        return args;
    }
    // The position of the first request of that name, or -1.
    int firstIndexOf(const std::string& op) const {
        const auto all = board->sent();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].op == op) return int(i);
        return -1;
    }
    bool waitForSent(const std::string& op, std::size_t count) const {
        return waitFor([&] { return sent(op).size() >= count; });
    }

    std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
};

}  // namespace velka::testing
