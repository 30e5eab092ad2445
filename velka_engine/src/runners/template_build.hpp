#pragma once
// Building a plug-in server of the board from one of its templates: the template's code is
// copied unchanged into the new server's folder, the board's plug-in list gets an entry that
// starts it with the plug-ins' Python, the form's values go to the vault as the server's
// environment, and the template's Python packages are installed.

#include "base/json.hpp"
#include "model/types.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka {

// What a build made.
struct BuiltServer {
    std::string id;
    std::string name;
    // The code file written.
    std::string filePath;
    // The environment variables that now have a value in the vault.
    std::vector<std::string> stored;

    Json toJson() const;
    bool operator==(const BuiltServer&) const = default;
};

// The plug-in entry a build asks its caller to add.
struct ServerToRegister {
    std::string id;
    std::string name;
    std::string nickname;
    std::string command;
    bool operator==(const ServerToRegister&) const = default;
};

// The answer of `buildPlugin`: the server, or the sentence that says why there is none.
struct BuildResult {
    std::optional<BuiltServer> server;
    std::optional<std::string> error;
    // The Python environment's message when installing the template's packages failed.
    std::optional<std::string> note;

    bool ok() const { return server.has_value(); }
    Json toJson() const;
    bool operator==(const BuildResult&) const = default;
};

// The sentence of a build refused because the vault cannot keep what it would store.
inline constexpr const char* kBuildVaultLocked =
    "The board's vault is locked, so nothing could be kept. Unlock it with its passphrase, then save again.";

// The Python that starts every built server: the plug-ins' environment's.
std::string serverPython(const runners::RunnerParts& parts);

using RegisterServer = std::function<void(const ServerToRegister&)>;

// The turn of one engine's builds: a build reads the plug-in list and writes it back, and its
// package install awaits children in between, so two never interleave. Builds wait for their
// turn in the order they came.
class BuildTurns {
public:
    BuildTurns() = default;
    BuildTurns(const BuildTurns&) = delete;
    BuildTurns& operator=(const BuildTurns&) = delete;

    // Waits for the turn. A build ended while it waits leaves the queue, or hands on the turn
    // it was given, so no later build waits for it.
    boost::asio::awaitable<void> take();
    // Hands the turn to the next build waiting, or frees it.
    void handOn();

private:
    struct Waiter;
    bool _busy = false;
    std::deque<std::shared_ptr<Waiter>> _waiting;
};

// The board's register step: the board's plug-in list with the server's entry (started by
// its command over standard streams, labelled with the nickname) in place of the one with
// its id, keeping that one's envName, or appended.
void registerOnBoard(const runners::RunnerParts& parts, const ServerToRegister& server);

// Builds a server and gives what it made; `register_` is called once with the entry to add.
// Throws with the sentence for the person. Nothing is written when the template, its code or
// the nickname is missing, or when values are to be stored while the vault is locked.
boost::asio::awaitable<BuiltServer> buildFromTemplate(runners::RunnerParts parts, std::string templateId, std::string nickname,
                                                      TemplateValues values, RegisterServer register_);

// `buildFromTemplate` with the board's own plug-in list as the register step, then the
// template's packages. Never fails: the result holds the server or the failure's sentence.
// Builds run one at a time, each waiting for its turn in `turns`.
boost::asio::awaitable<BuildResult> buildPlugin(runners::RunnerParts parts, BuildTurns& turns, std::string templateId, std::string nickname,
                                                TemplateValues values);
// `buildPlugin` in the turns of this engine's runners.
boost::asio::awaitable<BuildResult> buildPlugin(runners::RunnerParts parts, std::string templateId, std::string nickname, TemplateValues values);

}  // namespace velka
