#pragma once
// A board served as the engine serves it, for the benchmarks that ask whether one client's
// heavy requests hold up everybody else: the data folder and its file writer set on the
// benchmark's engine, the server on a loop thread of its own inside that engine, a client that
// pings and a client that asks. Each request is asked while the other client pings without
// pause.

#include "loopback.hpp"
#include "store/board_store.hpp"
#include "requests/handlers.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "runners/runners.hpp"

#include "platform/engine_state.hpp"
#include "requests/handlers.hpp"
#include "store/data_root.hpp"
#include "store/file_writer.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace velka::bench {

// One request's figures: the pinging client's round trips while it ran, its own time, and the
// start of its answer.
struct AskedRow {
    std::string label;
    Figures during;
    double seconds = 0;
    std::string answer;
};

class ServedBoard {
public:
    // Serves `folder` with the request table `registerHandlers` fills; the folder is removed
    // when the board stops.
    ServedBoard(velka::EngineState& engine, std::filesystem::path folder,
                const std::function<void(velka::handlers::Requests&, velka::runners::RunnerParts)>& registerHandlers)
        : _engine(engine), _folder(std::move(folder)) {
        registerHandlers(*_requests, velka::runners::RunnerParts{.store = _store, .runners = _runners, .plugins = _plugins});
        _writer = velka::FileWriter::start();
        std::promise<std::int64_t> port;
        asio::co_spawn(_serverLoop, startBoard(&port, &_board, _requests), asio::detached);
        _loop = std::thread([this] {
            velka::EngineScope inLoop(_engine);
            _serverLoop.run();
        });
        const auto served = port.get_future().get();
        _pinger.emplace(_clientLoop, served);
        _asker.emplace(_clientLoop, served);
    }

    ~ServedBoard() {
        _pinger->close();
        _asker->close();
        asio::co_spawn(_serverLoop, stopBoard(&_board, &_echo), asio::detached);
        _loop.join();
        std::shared_ptr<velka::FileWriter> stopping = std::move(_writer);
        stopping->stop();
        std::error_code ignored;
        std::filesystem::remove_all(_folder, ignored);
    }

    ServedBoard(const ServedBoard&) = delete;
    ServedBoard& operator=(const ServedBoard&) = delete;

    // How the pinging client pings: on `client` while `running` holds, at least `minimum` times,
    // giving each round trip in microseconds.
    using Pings = std::function<std::vector<double>(Client& client, const std::atomic<bool>& running, int minimum)>;

    // The pinging client's round trips with nothing else asked.
    Figures idle(int pings, const Pings& ping = pingWhile) {
        std::atomic<bool> none{false};
        return figuresOf(ping(*_pinger, none, pings));
    }

    // Each (label, request text) asked in turn beside the pings.
    std::vector<AskedRow> askBesidePings(const std::vector<std::pair<std::string, std::string>>& asked,
                                         const Pings& ping = pingWhile) {
        std::vector<AskedRow> rows;
        for (const auto& [label, text] : asked) {
            AskedRow row{.label = label};
            std::atomic<bool> running{true};
            std::thread asking([&, text = text] {
                const auto started = std::chrono::steady_clock::now();
                row.answer = _asker->roundTrip(text).substr(0, 160);
                row.seconds = microsSince(started) / 1e6;
                running = false;
            });
            row.during = figuresOf(ping(*_pinger, running, 1));
            asking.join();
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    velka::EngineState& _engine;
    std::filesystem::path _folder;
    std::shared_ptr<velka::FileWriter> _writer;
    velka::Store _store{_folder.string(), &_writer};
    // The board's requests, its runners and plug-in sessions, as a holding start makes them.
    std::shared_ptr<velka::handlers::Requests> _requests = std::make_shared<velka::handlers::Requests>();
    velka::runners::Runners _runners;
    velka::plugin_client::PluginSessions _plugins;
    asio::io_context _serverLoop{1};
    // Closed with the board, as the loop's other acceptor would be.
    tcp::acceptor _echo{_serverLoop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::unique_ptr<velka::RunningServer> _board;
    std::thread _loop;
    asio::io_context _clientLoop;
    std::optional<Client> _pinger;
    std::optional<Client> _asker;
};

}  // namespace velka::bench
