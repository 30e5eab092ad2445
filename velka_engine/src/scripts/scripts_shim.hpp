#pragma once
// The scripts shim: the board's scripts offered as tools over the Model Context Protocol on
// standard input and output, one JSON-RPC 2.0 object per line. It reaches the board only
// through its data folder and its environment ("VELKA_DATA", "VELKA_PYTHON",
// "VELKA_SCRIPT_SECRETS"), and is never lent the board's browser.

#include "base/json.hpp"
#include "platform/platform.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velka {

class ScriptRunner;
struct EngineScripts;

// Serves until standard input ends (then waits for the calls in progress and answers them)
// or a stop signal arrives; either way every script it started is ended before it returns.
// The scripts run on the start's `scripts`, so that the engine's stop ends them too.
boost::asio::awaitable<void> serveScriptsPlugin(std::shared_ptr<EngineScripts> scripts);

namespace scripts_shim {

// A failure the shim answers with its own sentence.
class ShimFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shim's state: the environment it was started with, where its answers go and what runs
// its scripts.
struct Shim {
    platform::Environment environment;
    std::function<void(std::string_view line)> write;
    // Runs the scripts called; every one it started ends when serving ends. Never null.
    ScriptRunner* runner = nullptr;
};

// The answer to one request; throws ShimFailure (or the file system's failure of a run).
boost::asio::awaitable<Json> handle(const Shim& shim, std::string method, Json params);
// The script's part of "VELKA_SCRIPT_SECRETS": its entry's text values, or nothing.
std::map<std::string, std::string> secretsFor(const Shim& shim, std::string_view scriptId);
// The line of one answer: "jsonrpc" "2.0" then the message's keys, compact.
std::string sayLine(const Json& message);

// What one input line asks: a request to answer, an error to answer at once, or nothing.
struct InputLine {
    enum class Kind { nothing, request, error };
    Kind kind = Kind::nothing;
    Json id;           // the request's id; null for an error without one
    std::string method;
    Json params = Json::object();
    int code = 0;      // the error's code
    std::string message;
};
InputLine readLine(std::string_view line);

// Feeds the shim's input one line at a time and answers as the requests finish. `serve`
// below reads standard input into it; tests drive it directly.
boost::asio::awaitable<void> serve(Shim shim, std::function<boost::asio::awaitable<std::optional<std::string>>()> nextLine);

}  // namespace scripts_shim
}  // namespace velka
