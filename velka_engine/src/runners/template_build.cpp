#include "runners/template_build.hpp"

#include "base/failure.hpp"

#include "base/text.hpp"
#include "runners/ai.hpp"
#include "runners/engine_runners.hpp"
#include "scripts/python_env.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/file_writer.hpp"
#include "store/layout.hpp"
#include "store/name_limits.hpp"
#include "store/persistence.hpp"
#include "templates/templates.hpp"
#include "store/board_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>

namespace velka {

namespace asio = boost::asio;

namespace {

// Held for a whole build; hands the turn on when the build ends.
class TurnHeld {
public:
    explicit TurnHeld(BuildTurns& turns) : _turns(turns) {}
    ~TurnHeld() { _turns.handOn(); }
    TurnHeld(const TurnHeld&) = delete;
    TurnHeld& operator=(const TurnHeld&) = delete;

private:
    BuildTurns& _turns;
};

// ---- the environment a build stores ----

void put(board_api::EnvValues& env, const std::string& name, const std::string& value) {
    for (auto& [key, held] : env) {
        if (key == name) {
            held = value;
            return;
        }
    }
    env.emplace_back(name, value);
}

const std::string* valueIn(const board_api::EnvValues& env, const std::string& name) {
    for (const auto& [key, value] : env)
        if (key == name) return &value;
    return nullptr;
}

// Field by field in the template's order, the naming field left out: a value sets its
// variable, an empty value given for a field that is not secret clears it, a secret left
// empty and a field not given keep what is stored, and a field hidden by its condition is
// cleared. A server field copies the other plug-in's values into the variables still empty.
board_api::EnvValues environmentFor(const runners::RunnerParts& parts, const TemplateDefinition& t, const TemplateValues& values) {
    board_api::EnvValues env;
    for (const TemplateField& f : t.fields) {
        if (f.naming) continue;
        if (!fieldApplies(f, values)) {
            put(env, f.name, "");
            continue;
        }
        const auto given = values.find(f.name);
        const std::string value = given == values.end() ? std::string() : trimJs(given->second);
        if (!value.empty()) put(env, f.name, value);
        else if (!f.secret && given != values.end()) put(env, f.name, "");
        if (f.type != TemplateFieldType::server || value.empty()) continue;
        for (const auto& [name, copied] : board_api::revealPluginEnv(parts.store, value)) {
            const std::string* held = valueIn(env, name);
            if (!held || held->empty()) put(env, name, copied);
        }
    }
    return env;
}

// Every value of a built server is kept in the vault: a build that has values to keep while
// the vault cannot take them is refused before anything is written, as the board's own saves
// are, instead of answering success and losing them.
void requireVaultFor(const runners::RunnerParts& parts, const board_api::EnvValues& env) {
    const bool bringsValues =
        std::any_of(env.begin(), env.end(), [](const auto& entry) { return !entry.second.empty(); });
    if (bringsValues && !parts.store.vault().isOpen())
        throw std::runtime_error("the credential vault is locked; unlock it to save secrets");
}

}  // namespace

// ---- one build at a time ----

struct BuildTurns::Waiter {
    explicit Waiter(asio::any_io_executor executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;  // cancelled when the turn is handed to it
    bool handedOver = false;
};

void BuildTurns::handOn() {
    if (_waiting.empty()) {
        _busy = false;
        return;
    }
    auto next = std::move(_waiting.front());
    _waiting.pop_front();
    next->handedOver = true;
    next->timer.cancel();
}

asio::awaitable<void> BuildTurns::take() {
    if (!_busy) {
        _busy = true;
        co_return;
    }
    // A build that is ended while it waits (its loop stops) leaves the queue, or hands on the
    // turn it was given, so no later build waits for it.
    struct LeaveQueue {
        BuildTurns& turns;
        std::shared_ptr<Waiter> waiter;
        bool resumed = false;
        ~LeaveQueue() {
            if (resumed) return;
            if (waiter->handedOver) {
                turns.handOn();
                return;
            }
            auto& waiting = turns._waiting;
            waiting.erase(std::remove(waiting.begin(), waiting.end(), waiter), waiting.end());
        }
    };
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    _waiting.push_back(waiter);
    LeaveQueue leave{*this, waiter};
    // Only the build before this one cancels the timer, handing its turn on.
    while (!waiter->handedOver) co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    leave.resumed = true;
}

void registerOnBoard(const runners::RunnerParts& parts, const ServerToRegister& server) {
    std::vector<SentPlugin> updates;
    bool replaced = false;
    for (const PluginRecord& p : board_api::loadPlugins(parts.store)) {
        if (p.id != server.id) {
            updates.push_back(SentPlugin{.plugin = p});
            continue;
        }
        updates.push_back(SentPlugin{.plugin = {.id = server.id,
                                                .name = server.name,
                                                .transport = "stdio",
                                                .command = server.command,
                                                .envName = p.envName,
                                                .label = server.nickname}});
        replaced = true;
    }
    if (!replaced) {
        updates.push_back(SentPlugin{.plugin = {.id = server.id,
                                                .name = server.name,
                                                .transport = "stdio",
                                                .command = server.command,
                                                .label = server.nickname}});
    }
    board_api::savePlugins(parts.store, updates);
}

Json BuiltServer::toJson() const {
    return Json{{"id", id}, {"name", name}, {"filePath", filePath}, {"stored", toJsonList(stored)}};
}

Json BuildResult::toJson() const {
    if (!server) return Json{{"ok", false}, {"error", error.value_or("")}};
    Json out = Json{{"ok", true}};
    const Json built = server->toJson();
    for (const auto& [key, value] : built.items()) out[key] = value;
    if (note) out["note"] = *note;
    return out;
}

std::string serverPython(const runners::RunnerParts& parts) { return venvPython(parts.store.dataRoot()); }

asio::awaitable<BuiltServer> buildFromTemplate(runners::RunnerParts parts, std::string templateId, std::string nickname, TemplateValues values,
                                               RegisterServer register_) {
    const std::optional<TemplateDefinition> found = findTemplate(parts.store.dataRoot(), templateId);
    if (!found) throw std::runtime_error("There is no \"" + templateId + "\" template on this board.");
    const std::optional<std::string> code = templateCode(parts.store.dataRoot(), templateId);
    if (!code) throw std::runtime_error("The \"" + templateId + "\" template has no code beside it.");
    const std::string nick = trimJs(nickname);
    if (nick.empty()) throw std::runtime_error("A nickname is needed, so the server has a name.");

    const std::string id = layout::moduleId(found->prefix + "_" + nick);
    const std::string name = found->prefix + "-" + replaceAll(layout::moduleId(nick), "_", "-");
    // Refused before the code is written, so a name too long for a folder writes nothing.
    name_limits::requireFolderName(name_limits::Kind::plugin, id);
    const board_api::EnvValues env = environmentFor(parts, *found, values);
    requireVaultFor(parts, env);

    const std::string path = co_await ai::writePlugin(parts, layout::pluginFile(parts.store.dataRoot(), id), *code);
    const std::string command = serverPython(parts) + " " + path;
    std::vector<std::string> stored;
    co_await committed(parts.store.writer(), [&]() -> Json {
        register_(ServerToRegister{.id = id, .name = name, .nickname = nick, .command = command});
        // Writing the code awaited a child: the vault may have been locked meanwhile.
        requireVaultFor(parts, env);
        stored = board_api::setPluginSecrets(parts.store, id, env);
        return nullptr;
    });
    co_return BuiltServer{.id = id, .name = name, .filePath = path, .stored = std::move(stored)};
}

asio::awaitable<BuildResult> buildPlugin(runners::RunnerParts parts, BuildTurns& turns, std::string templateId, std::string nickname,
                                         TemplateValues values) {
    co_await turns.take();
    TurnHeld held(turns);
    BuildResult result;
    try {
        persistence::ready(parts.store);
        const VaultStatus status = parts.store.vault().status();
        if (!status.exists || status.locked) co_return BuildResult{.error = kBuildVaultLocked};
        BuiltServer server = co_await buildFromTemplate(parts, templateId, nickname, std::move(values),
                                                      [parts](const ServerToRegister& built) { registerOnBoard(parts, built); });
        const std::optional<TemplateDefinition> again = findTemplate(parts.store.dataRoot(), templateId);
        std::vector<std::string> packages = again ? again->dependencies : std::vector<std::string>{};
        const EnvironmentCheck check = co_await ensurePackages(parts.store.dataRoot(), std::move(packages));
        result.server = std::move(server);
        if (!check.ok) result.note = check.message;
    } catch (const std::exception& e) {
        result = BuildResult{.error = withoutKind(e.what())};
    } catch (...) {
        result = BuildResult{.error = "the plugin could not be built"};
    }
    co_return result;
}

asio::awaitable<BuildResult> buildPlugin(runners::RunnerParts parts, std::string templateId, std::string nickname, TemplateValues values) {
    return buildPlugin(parts, parts.runners.buildTurns, std::move(templateId), std::move(nickname),
                       std::move(values));
}

}  // namespace velka
