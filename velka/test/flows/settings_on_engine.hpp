#pragma once
// What the settings tests need beside the flows' engine: the rows of a section as JSON, the
// board's scripts, secrets, workflows, plug-ins, a recording and known machines seeded through
// its requests (a script's past run and the workflow and machine lists, which no request
// writes, as the engine's own tests write them), and a world whose board refuses some requests.
#include "flows/settings_flows.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "base/iso_time.hpp"
#include "host/host.hpp"
#include "state/connection.hpp"

#include "flows_on_engine.hpp"
#include "qt_waiting.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace velka::testing {

// The section's rows as JSON; a failure as a JSON text, which no table holds.
inline Json rowsOf(QFuture<std::vector<app::UpdateItem>> rows) {
    auto outcome = outcomeOf(std::move(rows));
    if (!outcome.value) return Json("failed: " + outcome.failure);
    return listJson(*outcome.value);
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The answer of a request, or its failure as a JSON text.
inline Json answerOf(BoardApi& api, std::string op, Json args) {
    auto outcome = outcomeOf(api.call(std::move(op), std::move(args)));
    return outcome.value ? *outcome.value : Json("failed: " + outcome.failure);
}

// The plug-ins' Python environment as a stand-in: "pip install" does nothing and succeeds.
inline void fakePluginPython(const std::string& dataFolder) {
    const auto python = std::filesystem::path(dataFolder) / "plugins" / ".venv" / "bin" / "python";
    writeText(python,
              "#!/bin/sh\n"
              "if [ \"$1\" = -m ] && [ \"$2\" = pip ]; then exit 0; fi\n"
              "exec python3 \"$@\"\n");
    std::filesystem::permissions(python, std::filesystem::perms::owner_all);
}

// Seeds: the scripts "Mail Sorter" (last run blocked ten minutes ago, in the workflow "Ready
// one") and "Tidy" (two vault secrets, one set, in the workflow "Weekly", which also misses a
// bot and needs a calendar plug-in and the unset secret); the plug-ins "notes" (written by
// hand) and "imap_box" (built from the fixture template "imap"); the recording "Shop visit";
// the known machines "Attic" and "Phone". Gives the first thing that went wrong, or "".
inline std::string seedScriptsAndPlugins(const EngineBoard& engine, BoardApi& api) {
    namespace fs = std::filesystem;
    const fs::path data = engine.dataFolder();
    fs::create_directories(data / "templates");
    fs::copy(std::string(VELKA_TEST_DIR) + "/../../velka_engine/test/fixtures/templates/imap", data / "templates" / "imap",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fakePluginPython(data.string());

    auto expect = [&api](const std::string& op, Json args, const Json& wanted) -> std::string {
        const Json got = answerOf(api, op, args);
        if (!wanted.is_null() && got != wanted) return op + " " + args.dump() + " answered " + got.dump();
        return "";
    };
    std::string wrong;
    auto step = [&wrong](std::string failure) {
        if (wrong.empty()) wrong = std::move(failure);
    };
    step(expect("vault:set-passphrase", Json::array({"correct horse battery"}), true));
    step(expect("scripts:create", Json::array({"Mail Sorter", "Mail Sorter"}), Json{{"ok", true}, {"id", "mail_sorter"}}));
    step(expect("scripts:create", Json::array({"Tidy", "Tidy"}), Json{{"ok", true}, {"id", "tidy"}}));
    Json tidy = Json::parse(R"j({"name": "Tidy", "entry": "main.py", "env": {"TOKEN": "script.mail.token", "KEY": "script.mail.key"},
                                "secrets": {"TOKEN": {"label": "Mail token"}}})j");
    step(expect("scripts:save", Json::array({"tidy", Json{{"json", tidy}}}), Json{{"ok", true}}));
    step(expect("scripts:set-secret", Json::array({"script.mail.token", "s3cret"}), true));

    // A run blocked ten minutes ago with no summary, as the script runner records it.
    const std::string started = toIso(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) -
                                      std::chrono::minutes(10));
    writeText(data / "scripts" / "mail_sorter" / "runs" / "2026-01-01T00-00-00" / "run.json",
              Json{{"startedAt", started}, {"result", {{"ok", false}, {"blocked", "a captcha"}, {"summary", ""}}}}.dump());
    writeText(data / "workflows" / "ready" / "workflow.json", R"j({"name": "Ready one", "scripts": ["mail_sorter"]})j");
    writeText(data / "workflows" / "weekly" / "workflow.json",
              R"j({"name": "Weekly", "scripts": ["tidy"], "bots": ["nobody"],
                  "needs": {"plugins": {"MAIL": {"kind": "imap", "label": "Mailbox"}, "CAL": {"kind": "caldav", "label": "Calendar"}},
                            "secrets": ["script.mail.key"]}})j");
    writeText(data / ".machines.json", R"j([{"id": "attic", "name": "Attic", "platform": "", "at": "2025-05-03T11:00:00.000Z"},
                                          {"id": "phone", "name": "Phone", "platform": "android"}])j");

    Plugin notes;
    notes.id = "notes";
    notes.name = "notes";
    notes.command = "python3 notes.py";
    auto saved = api.plugins().save({notes});
    if (auto outcome = outcomeOf(saved); !outcome.value) step("plugins:save failed: " + outcome.failure);
    const Json built = answerOf(api, "templates:build",
                                Json::array({"imap", "Box", Json{{"IMAP_HOST", "imap.example.com"}, {"IMAP_PASSWORD", "pw"}}}));
    if (!built.is_object() || built.value("ok", false) != true) step("templates:build answered " + built.dump());

    const Json recording = Json::parse(R"j({"id": "shop_visit", "name": "Shop visit", "seed": false,
        "startUrl": "http://127.0.0.1:9/shop.html",
        "steps": [{"id": "s1", "action": "load", "into": "rows", "file": {"value": "lists/shop.json"}}]})j");
    const Json kept = answerOf(api, "recordings:save", Json::array({recording}));
    if (!kept.is_object() || kept.value("id", "") != "shop_visit") step("recordings:save answered " + kept.dump());
    return wrong;
}

// A board client that refuses the named requests, as a board that turns them away.
class RefusingClient final : public ForwardingClient {
public:
    RefusingClient(std::unique_ptr<BoardClient> inner, std::set<std::string> refused)
        : ForwardingClient(std::move(inner)), _refused(std::move(refused)) {}
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override {
        if (_refused.count(op)) throw BoardException("The board refused " + op + ".");
        co_return co_await _inner->invoke(std::move(op), std::move(args));
    }

private:
    std::set<std::string> _refused;
};

// This machine, with the board its environment names (none for none).
class NamingHost final : public Host {
public:
    explicit NamingHost(std::optional<std::string> board) : _board(std::move(board)) {}
    std::string machineName() const override { return "Desk"; }
    std::string machineId() const override { return "desk"; }
    std::optional<std::string> boardFromEnvironment() const override { return _board; }

private:
    std::optional<std::string> _board;
};

// The connection's services of a test world, with this machine's host and no saved choice.
inline void provideHost(StateOverBoard& world, const Host& host) {
    auto services = std::make_shared<app::ConnectionServices>();
    services->tokens = &world.store;
    services->host = &host;
    services->savedChoice = [] { return std::optional<app::BoardChoice>(); };
    app::provideConnection(world.scope, services);
}

// The flows' world over the engine, whose board is the engine's address.
class SettingsWorld : public FlowsWorld {
public:
    explicit SettingsWorld(const EngineBoard& engine) : FlowsWorld(engine), host("ws://127.0.0.1:" + engine.port()) {
        provideHost(*this, host);
        // In the application the board client's reports set the link's state.
        scope.notifier(app::connectionStatusProvider).set(ConnectionState::connected);
    }
    NamingHost host;
};

// No board at all: no address and no client.
class BoardlessWorld : public StateOverBoard {
public:
    BoardlessWorld() { provideHost(*this, host); }
    NamingHost host{std::nullopt};
};

// The application's state over the engine through a client that refuses the named requests.
class RefusingWorld : public StateOverBoard {
public:
    RefusingWorld(const EngineBoard& engine, std::set<std::string> refused) : host("ws://127.0.0.1:" + engine.port()) {
        provideHost(*this, host);
        scope.notifier(app::connectionStatusProvider).set(ConnectionState::lost);
        RemoteOptions options;
        options.address = "ws://127.0.0.1:" + engine.port();
        options.machineId = "desk";
        options.name = "Desk";
        options.platform = "linux";
        connect([options, refused](boost::asio::any_io_executor executor, LinkReports reports) -> std::unique_ptr<BoardClient> {
            return std::make_unique<RefusingClient>(remoteBoardMaker(options)(executor, reports), refused);
        });
    }
    NamingHost host;
};

}  // namespace velka::testing
