#pragma once
// The cloud's stand-in (fixtures/cloud_stand_in.py) as a child process on 127.0.0.1, and the
// test's side of its control paths: settings, events to send, and the log of what it saw.

#include "base/json.hpp"
#include "net/http.hpp"
#include "test_paths.hpp"

#include "child_process.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Where the stand-in is, for test executables of other modules that name it themselves.
#ifndef VELKA_CLOUD_STAND_IN_SCRIPT
#define VELKA_CLOUD_STAND_IN_SCRIPT (std::string(VELKA_TEST_DIR) + "/client/fixtures/cloud_stand_in.py")
#endif

namespace velka::testing {

class CloudStandIn {
public:
    // Starts the stand-in with `arguments` ("--board", "--cert", "--key") and waits for the
    // line that names its port. Serves https when a certificate is given.
    explicit CloudStandIn(std::vector<std::string> arguments = {}, std::shared_ptr<net::Authorities> trust = nullptr)
        : _tls(std::find(arguments.begin(), arguments.end(), "--cert") != arguments.end()),
          _trust(std::move(trust)),
          _child("/usr/bin/python3", withScript(std::move(arguments)), {{"PATH", "/usr/bin:/bin"}}) {
        if (!_child.waitForOutput("\n")) throw std::runtime_error("the stand-in did not start: " + _child.soFar().err);
        const std::string& out = _child.soFar().out;
        const std::string prefix = "listening on ";
        if (out.rfind(prefix, 0) != 0) throw std::runtime_error("the stand-in said: " + out);
        _port = std::stoi(out.substr(prefix.size()));
    }

    int port() const { return _port; }
    std::string base() const { return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port); }

    // Merges the settings into the stand-in's own.
    boost::asio::awaitable<void> configure(Json settings) { co_await call("POST", "/_test/config", std::move(settings)); }
    // Sets one setting.
    boost::asio::awaitable<void> set(std::string key, Json value) {
        Json settings = Json::object();
        settings[key] = std::move(value);
        co_await configure(std::move(settings));
    }
    // Sends an event to every welcomed events socket; gives how many there were.
    boost::asio::awaitable<int> event(std::string topic, Json payload) {
        Json body{{"topic", std::move(topic)}, {"payload", std::move(payload)}};
        auto answer = co_await call("POST", "/_test/event", std::move(body));
        co_return answer.value("sent", 0);
    }
    // Everything it saw: "grants", "revokes", "ops", "hellos", "pings", "subs", "registers",
    // "machineTokens", "refusals", "held".
    boost::asio::awaitable<Json> log() { co_return co_await call("GET", "/_test/log", std::nullopt); }

    // The same, from a thread without an event loop (the Qt thread of the application's tests).
    void configureNow(Json settings) { runNow(configure(std::move(settings))); }
    Json logNow() { return runNow(log()); }
    int eventNow(std::string topic, Json payload) { return runNow(event(std::move(topic), std::move(payload))); }

private:
    template <typename T>
    static T runNow(boost::asio::awaitable<T> work) {
        boost::asio::io_context io;
        std::optional<T> result;
        std::exception_ptr failure;
        boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
            failure = error;
            if (!error) result = std::move(value);
        });
        io.run();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
    static void runNow(boost::asio::awaitable<void> work) {
        boost::asio::io_context io;
        std::exception_ptr failure;
        boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error) { failure = error; });
        io.run();
        if (failure) std::rethrow_exception(failure);
    }

    static std::vector<std::string> withScript(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VELKA_CLOUD_STAND_IN_SCRIPT);
        return arguments;
    }

    boost::asio::awaitable<Json> call(std::string method, std::string path, std::optional<Json> body) {
        net::HttpRequest request;
        request.method = std::move(method);
        request.target = std::move(path);
        request.host = "127.0.0.1:" + std::to_string(_port);
        if (body) {
            request.headers.emplace_back("content-type", "application/json");
            request.body = dumpCompact(*body);
        }
        net::Peer peer{.host = "127.0.0.1", .port = _port,
                       .security = _tls ? net::Security::tls : net::Security::plain, .authorities = _trust};
        auto answer = co_await net::fetchWithin(peer, std::move(request),
                                                std::chrono::steady_clock::now() + std::chrono::seconds(20),
                                                net::HttpLimits{.maxBody = 1 << 24});
        if (answer.failure) throw std::runtime_error("the stand-in did not answer: " + answer.failure->reason);
        co_return parseJson(answer.body);
    }

    bool _tls;
    std::shared_ptr<net::Authorities> _trust;
    Child _child;
    int _port = 0;
};

}  // namespace velka::testing
