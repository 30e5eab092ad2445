#pragma once
// The board flows over a real engine: velka-server as a child process holding a board in a
// temporary folder, and the application's state connected to it through a board client that
// also notes every request it sends, in order.

#include "flows/board_flows.hpp"
#include "state/board_state.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "client/remote_board.hpp"
#include "test_paths.hpp"

#include "child_process.hpp"
#include "engine_port.hpp"
#include "state/state_over_board.hpp"

#include <QPromise>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

// The requests a client sent, in the order they went out; shared with its loop's thread.
class SentRequests {
public:
    struct Request {
        std::string op;
        Json args;
    };
    void add(std::string op, Json args) {
        std::lock_guard lock(_mutex);
        _requests.push_back({std::move(op), std::move(args)});
    }
    // Those whose name starts with the prefix ("bots:"), in order.
    std::vector<Request> named(const std::string& prefix) const {
        std::lock_guard lock(_mutex);
        std::vector<Request> out;
        for (const auto& request : _requests)
            if (request.op.rfind(prefix, 0) == 0) out.push_back(request);
        return out;
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _requests.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<Request> _requests;
};

// A board client that hands everything to the real one; a test's client changes what it must.
class ForwardingClient : public BoardClient {
public:
    explicit ForwardingClient(std::unique_ptr<BoardClient> inner) : _inner(std::move(inner)) {}
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override {
        co_return co_await _inner->invoke(std::move(op), std::move(args));
    }
    EndSubscription subscribe(std::vector<std::string> topics, EventListener listener) override {
        return _inner->subscribe(std::move(topics), std::move(listener));
    }
    void retryNow() override { _inner->retryNow(); }
    boost::asio::awaitable<void> close() override { co_await _inner->close(); }

protected:
    std::unique_ptr<BoardClient> _inner;
};

// A board client that notes each request before handing it to the real one.
class NotingClient final : public ForwardingClient {
public:
    NotingClient(std::unique_ptr<BoardClient> inner, std::shared_ptr<SentRequests> sent)
        : ForwardingClient(std::move(inner)), _sent(std::move(sent)) {}
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override {
        _sent->add(op, args);
        co_return co_await _inner->invoke(std::move(op), std::move(args));
    }

private:
    std::shared_ptr<SentRequests> _sent;
};

// velka-server on a data folder of its own, as the machine "desk".
class EngineBoard {
public:
    EngineBoard() { start(); }
    ~EngineBoard() { stop(); }

    void start() {
        _engine = std::make_unique<Child>(VELKA_SERVER_EXE, std::vector<std::string>{"--data", dataFolder(), "--port", "0"},
                                          std::map<std::string, std::string>{{"VELKA_MACHINE_ID", "desk"},
                                                                             {"HOME", _folder / "home"},
                                                                             {"PATH", "/usr/bin:/bin"},
                                                                             {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                                                                             {"TZ", "Europe/London"}});
        _port = portOf(*_engine);
    }
    // Ends the engine as a person would and waits until it is gone.
    void stop() {
        if (!_engine) return;
        _engine->signal(SIGTERM);
        const ChildResult ended = _engine->finish();
        _printed += ended.out + ended.err;
        _engine.reset();
    }
    void restart() {
        stop();
        start();
    }

    const std::string& port() const { return _port; }
    std::string dataFolder() const { return _folder / "board"; }
    std::string errors() const { return _engine ? _engine->soFar().err : std::string(); }
    // Everything the engines stopped so far printed, both streams.
    const std::string& printed() const { return _printed; }
    // The task's own file in the data folder, as JSON; null when it cannot be read.
    Json taskFile(const std::string& number) const {
        std::ifstream in(std::filesystem::path(dataFolder()) / "tasks" / ("task-" + number + ".json"));
        if (!in) return nullptr;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return Json::parse(text, nullptr, false);
    }

private:
    TempFolder _folder;
    std::unique_ptr<Child> _engine;
    std::string _port;
    std::string _printed;
};

// Puts a client of the test's own between the application and the noting client.
using ClientWrap = std::function<std::unique_ptr<BoardClient>(std::unique_ptr<BoardClient>, boost::asio::any_io_executor)>;

// The application's state over the engine, with the board's lists kept loaded and this
// machine's id given by the test: a text, or none while it is still loading.
class FlowsWorld : public StateOverBoard {
public:
    explicit FlowsWorld(const EngineBoard& engine, std::optional<std::string> machine = std::string("studio"),
                        ClientWrap wrap = {})
        : FlowsWorld(engine.port(), std::move(machine), std::move(wrap)) {}
    // Over the engine listening on that port.
    explicit FlowsWorld(const std::string& port, std::optional<std::string> machine = std::string("studio"),
                        ClientWrap wrap = {}) {
        _pendingMachine = std::make_shared<QPromise<std::string>>();
        _pendingMachine->start();
        scope.overrideWith(app::machineIdProvider,
                           app::FutureProvider<std::string>::with([machine, pending = _pendingMachine](app::Ref&) {
                               return machine ? QtFuture::makeReadyFuture(*machine) : pending->future();
                           }));
        RemoteOptions options;
        options.address = "ws://127.0.0.1:" + port;
        options.machineId = "desk";
        options.name = "Desk";
        options.platform = "linux";
        connect([options, sent = sent, wrap](boost::asio::any_io_executor executor,
                                             LinkReports reports) -> std::unique_ptr<BoardClient> {
            auto noting = std::make_unique<NotingClient>(remoteBoardMaker(options)(executor, reports), sent);
            if (!wrap) return noting;
            return wrap(std::move(noting), executor);
        });
        _kept.push_back(scope.keep(app::tasksProvider));
        _kept.push_back(scope.keep(app::botsProvider));
        _kept.push_back(scope.keep(app::columnsProvider));
        _kept.push_back(scope.keep(app::categoriesProvider));
        _kept.push_back(scope.keep(app::rolesProvider));
        _kept.push_back(scope.keep(app::skillsProvider));
        _kept.push_back(scope.keep(app::meProvider));
        _kept.push_back(scope.keep(app::machineIdProvider));
        flows = scope.read(app::boardFlowsProvider);
    }
    ~FlowsWorld() { _pendingMachine->finish(); }

    // Every list kept here has a value from the board.
    bool loaded() {
        return scope.read(app::tasksProvider).hasValue() && scope.read(app::botsProvider).hasValue() &&
               scope.read(app::columnsProvider).hasValue() && scope.read(app::categoriesProvider).hasValue() &&
               scope.read(app::rolesProvider).hasValue() && scope.read(app::skillsProvider).hasValue() &&
               scope.read(app::meProvider).hasValue();
    }
    std::shared_ptr<BoardApi> api() { return scope.read(app::boardApiProvider); }
    // The task as the tasks list shows it now.
    std::optional<Task> shown(const std::string& taskId) const {
        for (const auto& task : flows->tasks())
            if (task.id == taskId) return task;
        return std::nullopt;
    }

    std::shared_ptr<SentRequests> sent = std::make_shared<SentRequests>();
    std::shared_ptr<app::BoardFlows> flows;

private:
    std::shared_ptr<QPromise<std::string>> _pendingMachine;
    std::vector<app::Subscription> _kept;
};

}  // namespace velka::testing
