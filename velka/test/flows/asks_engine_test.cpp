// The board's asks end to end: velka-server on a temporary data folder whose Claude Code is the
// engine tests' stand-in, answering each chat turn from a script. Its turns ask for a plug-in's
// password, for details holding a secret and to confirm a deletion; each opens its dialog once
// in the window, and what is typed there reaches the engine, the secrets into the vault and
// into no message or prompt. When a second window answers the confirmation first, the first
// window's dialog closes and it sends nothing.
#include "openers/asks.hpp"
#include "store/board_store.hpp"

#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "api/talk_ops.hpp"
#include "dialogs/confirm_dialog.hpp"
#include "openers/openers.hpp"
#include "store/data_root.hpp"

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dialogs/dialog_window.hpp"
#include "fake_venv.hpp"
#include "flows/flows_on_engine.hpp"
#include "fresh_engine.hpp"

namespace velka::app {
namespace asks_engine_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::DialogWindow;
using testing::FlowsWorld;
using testing::kDeadlineMs;
using testing::settled;

const std::string kEngineTests = std::string(VELKA_TEST_DIR) + "/../../velka_engine/test";
constexpr const char* kPassword = "pw-5ecret-77";
constexpr const char* kDetailSecret = "Zq-99-secret";

Json reply(std::string text, Json actions = Json::array()) {
    return Json{{"reply", std::move(text)}, {"actions", std::move(actions)}, {"userName", ""},
                {"mentions", Json::array()}, {"remember", Json::array()}};
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// velka-server whose Claude Code answers the chat's turns from the script, one a turn.
class ScriptedEngine {
public:
    explicit ScriptedEngine(const Json& script) {
        fs::create_directories(_folder / "home");
        fs::create_directories(fs::path(_folder / "board") / "templates");
        fs::copy(kEngineTests + "/fixtures/templates", fs::path(_folder / "board") / "templates",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::ofstream(_folder / "script.json") << script.dump();
        // The plug-ins' Python environment is a stand-in: a real one is minutes of a busy
        // machine and nothing of what is checked here.
        {
            // Its files are laid where an engine on that data folder looks for them.
            testing::FreshEngine laying;
            const testing::FakeVenv venv(_folder / "board");
        }
        _engine = std::make_unique<Child>(
            VELKA_SERVER_EXE, std::vector<std::string>{"--data", _folder / "board", "--port", "0"},
            std::map<std::string, std::string>{{"VELKA_MACHINE_ID", "desk"},
                                               {"HOME", _folder / "home"},
                                               {"PATH", kEngineTests + "/runners/fake_cli:/usr/bin:/bin"},
                                               {"FAKE_CLAUDE_MODE", "chat"},
                                               {"FAKE_CLAUDE_SCRIPT", _folder / "script.json"},
                                               {"FAKE_CLAUDE_LOG", _folder / "claude.jsonl"},
                                               {"PIP_NO_INDEX", "1"},
                                               {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                                               {"TZ", "UTC"}});
        _port = testing::portOf(*_engine);
    }
    ~ScriptedEngine() {
        _engine->signal(SIGTERM);
        _engine->finish();
    }
    const std::string& port() const { return _port; }
    // A template of the board's own beside the engine tests' ones, read at its next listing.
    void addTemplate(const std::string& id, const Json& definition, const std::string& code) {
        const fs::path folder = fs::path(_folder / "board") / "templates" / id;
        fs::create_directories(folder);
        std::ofstream(folder / "template.json") << definition.dump();
        std::ofstream(folder / (id + "_server.py")) << code;
    }
    std::string errors() const { return _engine->soFar().err; }
    // Every turn the stand-in was given, one JSON line each.
    std::string turns() const { return readAll(_folder / "claude.jsonl"); }
    // What the model itself read in every turn: its system and user texts, as JSON. (Claude
    // Code hands a plug-in server its secret through the server list, never through these.)
    std::string prompts() const {
        std::string out;
        std::istringstream lines(turns());
        for (std::string line; std::getline(lines, line);) {
            const Json turn = Json::parse(line, nullptr, false);
            if (turn.is_object()) out += Json{{"system", valueAt(turn, "system")}, {"user", valueAt(turn, "user")}}.dump() + "\n";
        }
        return out;
    }
    // Whether any file of the data folder, or anything the engine printed, holds the text.
    bool anywhere(const std::string& text) const {
        for (const auto& entry : fs::recursive_directory_iterator(_folder / "board"))
            if (entry.is_regular_file() && readAll(entry.path()).find(text) != std::string::npos) return true;
        const auto printed = _engine->soFar();
        return printed.out.find(text) != std::string::npos || printed.err.find(text) != std::string::npos;
    }

private:
    testing::TempFolder _folder;
    std::unique_ptr<Child> _engine;
    std::string _port;
};

// One window on the engine: the state, the asks controller attached to the window.
struct AskingWindow {
    explicit AskingWindow(const ScriptedEngine& engine) : world(engine.port()) {
        watch = world.scope.watch(asksProvider, &context, [](const auto&) {});
        EXPECT_TRUE(world.waitFor([&] { return world.loaded() && world.scope.read(asksProvider) != nullptr; }))
            << engine.errors();
        if (auto asks = world.scope.read(asksProvider)) asks->attach(&window.widget);
    }
    bool waitForDialogs(int count) { return QTest::qWaitFor([&] { return window.open() == count; }, kDeadlineMs); }
    std::vector<testing::SentRequests::Request> answers() { return world.sent->named("asks:answer"); }
    void say(const std::string& text) { EXPECT_TRUE(settled(world.api()->chat().say(text))); }
    std::string messages() {
        auto loaded = world.api()->messages().load();
        EXPECT_TRUE(settled(loaded));
        return loaded.resultCount() ? Json(*loaded.constBegin()).dump() : std::string();
    }

    FlowsWorld world;
    DialogWindow window;
    QObject context;
    Subscription watch;
};

TEST(AsksOnTheEngine, EachAskOpensOnceAndItsAnswerReachesTheEngineWithTheSecretsKeptOut) {
    const Json fields = Json::array({Json{{"name", "user"}, {"label", "User"}, {"hint", ""}},
                                     Json{{"name", "password"}, {"label", "Password"}, {"hint", ""}}});
    const Json script = Json::array({
        reply("Adding it.", Json::array({Json{{"type", "start_plugin"}, {"template", "smtp"}, {"name", "Mail out"}}})),
        reply("Opening the box.", Json::array({Json{{"type", "ask_secret"}, {"target", "Mail out"},
                                                    {"fields", Json::array({"SMTP_PASSWORD"})}}})),
        reply("Thanks, next: the host?"),
        reply("I need two things.", Json::array({Json{{"type", "ask_details"}, {"title", "Site login"}, {"fields", fields}}})),
        reply("Logging in."),
    });
    ScriptedEngine engine(script);
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    AskingWindow window(engine);
    auto made = window.world.api()->vault().setPassphrase("marmalade-otter-7", Remember::no);
    ASSERT_TRUE(settled(made));

    window.say("Add a mail server.");
    ASSERT_TRUE(window.world.waitFor([&] { return window.messages().find("Adding it.") != std::string::npos; }));

    // The password, in the secret dialog.
    window.say("Here comes the password.");
    ASSERT_TRUE(window.waitForDialogs(1)) << engine.errors() << window.messages();
    EXPECT_EQ(window.window.title().toStdString(), "Password for Mail out");
    auto* password = window.window.find<QWidget>("SMTP_PASSWORD")->findChild<QLineEdit*>();
    ASSERT_NE(password, nullptr);
    QTest::keyClicks(password, kPassword);
    window.window.find<QPushButton>("secretSave")->click();
    ASSERT_TRUE(window.world.waitFor([&] { return window.messages().find("Thanks, next: the host?") != std::string::npos; }))
        << window.messages();
    EXPECT_NE(window.messages().find("Saved the password for Mail out to the vault."), std::string::npos);
    EXPECT_NE(engine.turns().find("(I entered the password in the secure box, and it is saved in the vault."),
              std::string::npos);

    // The details, one of them a secret.
    window.say("Log in to the site.");
    ASSERT_TRUE(window.waitForDialogs(1)) << engine.errors() << window.messages();
    EXPECT_EQ(window.window.title().toStdString(), "Site login");
    QTest::keyClicks(window.window.find<QLineEdit>("user"), "ann");
    QTest::keyClicks(window.window.find<QLineEdit>("password"), kDetailSecret);
    window.window.find<QPushButton>("detailsSave")->click();
    ASSERT_TRUE(window.world.waitFor([&] { return window.messages().find("Logging in.") != std::string::npos; }))
        << window.messages();
    EXPECT_EQ(window.window.open(), 0);
    // The bot's next turn heard the answer with the secret kept from it.
    const std::string prompts = engine.prompts();
    EXPECT_NE(prompts.find("Password: \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"), std::string::npos);
    EXPECT_NE(prompts.find("(That secret was given but kept from you"), std::string::npos);

    // One answer for each ask; neither secret in a message, a turn or a file in clear.
    EXPECT_EQ(window.answers().size(), 2u);
    for (const char* secret : {kPassword, kDetailSecret}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(window.messages().find(secret), std::string::npos);
        EXPECT_EQ(engine.prompts().find(secret), std::string::npos);
        EXPECT_FALSE(engine.anywhere(secret));
    }
}

TEST(AsksOnTheEngine, AConfirmationAnsweredInAnotherWindowClosesOnlyThatDialogHere) {
    const Json script = Json::array({
        reply("Filed.", Json::array({Json{{"type", "create_task"}, {"title", "Find the leak"}}})),
        reply("Asking you first.", Json::array({Json{{"type", "delete_task"}, {"number", "TASK-101"}}})),
    });
    ScriptedEngine engine(script);
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    AskingWindow first(engine);
    AskingWindow second(engine);

    first.say("File it.");
    ASSERT_TRUE(first.world.waitFor([&] { return first.world.shown("t101").has_value(); })) << first.messages();
    first.say("Delete it.");
    ASSERT_TRUE(first.waitForDialogs(1)) << engine.errors();
    ASSERT_TRUE(second.waitForDialogs(1)) << engine.errors();
    // The person opens a dialog of their own over the question in the first window.
    auto own = showConfirmDialog(&first.window.widget, std::nullopt, "Mine");
    ASSERT_EQ(first.window.open(), 2);
    EXPECT_EQ(second.window.title().toStdString(), "Are you sure you want to delete TASK-101?");
    second.window.find<QPushButton>("confirmYes")->click();

    // The first window's question goes, the person's own dialog stays; only the second answered.
    ASSERT_TRUE(first.waitForDialogs(1));
    EXPECT_EQ(first.window.title().toStdString(), "Are you sure you want to delete Mine?");
    EXPECT_FALSE(own.isFinished());
    ASSERT_TRUE(first.world.waitFor([&] { return !first.world.shown("t101").has_value(); }));
    EXPECT_EQ(second.answers().size(), 1u);
    EXPECT_TRUE(first.answers().empty());
    EXPECT_NE(first.messages().find("Deleted TASK-101."), std::string::npos);
}

// The vault locked again after it was made: the gate has to open it before any form shows.
void lockedVault(AskingWindow& window) {
    auto made = window.world.api()->vault().setPassphrase("marmalade-otter-7", Remember::no);
    ASSERT_TRUE(settled(made));
    auto locked = window.world.api()->call("vault:lock");
    ASSERT_TRUE(settled(locked));
}

// A notice board named by its form, reached by a token: asked for as a form when the person
// says to post a notice.
void addNoticeTemplate(ScriptedEngine& engine) {
    engine.addTemplate("notice", Json::parse(R"({"id": "notice", "name": "Notice board", "prefix": "notice",
        "description": "Posts notices.", "matches": ["post a notice"],
        "fields": [{"name": "nickname", "label": "Nickname", "naming": true, "required": true},
                   {"name": "NOTICE_URL", "label": "Address", "required": true},
                   {"name": "NOTICE_TOKEN", "label": "Token", "secret": true, "required": true}]})"),
                       "import os\nprint(os.environ.get(\"NOTICE_URL\", \"\"))\n");
}

// The vault dialog on top: the passphrase typed, "Unlock" pressed; then the plug-in's form,
// filled in and saved.
void unlockThenFillTheNoticeForm(AskingWindow& window, const ScriptedEngine& engine) {
    ASSERT_TRUE(window.waitForDialogs(1)) << engine.errors();
    EXPECT_EQ(window.window.title().toStdString(), "Unlock your credentials");
    QTest::keyClicks(window.window.find<QLineEdit>("passphrase"), "marmalade-otter-7");
    window.window.button("Unlock")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.window.title() == "Notice board"; }, kDeadlineMs))
        << engine.errors() << " shown: " << window.window.title().toStdString();
    EXPECT_EQ(window.window.open(), 1);
    QTest::keyClicks(window.window.find<QWidget>("nickname")->findChild<QLineEdit*>(), "Staff room");
    EXPECT_EQ(window.window.subtitle().toStdString(), "Posts notices. It will be added as notice-staff-room.");
    QTest::keyClicks(window.window.find<QWidget>("NOTICE_URL")->findChild<QLineEdit*>(), "https://notes.example.com");
    QTest::keyClicks(window.window.find<QWidget>("NOTICE_TOKEN")->findChild<QLineEdit*>(), kPassword);
    window.window.button("Save")->click();
    ASSERT_TRUE(window.waitForDialogs(0)) << engine.errors() << window.window.error().toStdString();
}

// The plug-in is on the board, said so in the chat, its token in the vault alone.
void builtWithTheTokenKeptOut(AskingWindow& window, const ScriptedEngine& engine) {
    auto plugins = window.world.api()->plugins().load();
    ASSERT_TRUE(settled(plugins));
    const std::vector<Plugin> list = plugins.result();
    const auto built = std::find_if(list.begin(), list.end(), [](const Plugin& plugin) { return plugin.id == "notice_staff_room"; });
    ASSERT_NE(built, list.end());
    EXPECT_EQ(built->name, "notice-staff-room");
    EXPECT_TRUE(window.world.waitFor([&] {
        const std::string said = window.messages();
        return said.find("The notice board is set up \u2014 say \\\"Staff room\\\" and I will use it.") != std::string::npos ||
               said.find("Added notice-staff-room.") != std::string::npos;
    })) << window.messages();
    EXPECT_EQ(window.messages().find(kPassword), std::string::npos);
    EXPECT_FALSE(engine.anywhere(kPassword));
    auto settings = window.world.api()->templates().settings(built->id);
    ASSERT_TRUE(settled(settings));
    ASSERT_TRUE(settings.result().has_value());
    EXPECT_NE((*settings.result())["held"].dump().find("NOTICE_TOKEN"), std::string::npos);
}

TEST(AsksOnTheEngine, AFormAskOpensThePluginFormBehindTheLockedVaultAndBuildsIt) {
    ScriptedEngine engine(Json::array());
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    addNoticeTemplate(engine);
    AskingWindow window(engine);
    lockedVault(window);

    window.say("Please post a notice for me.");
    unlockThenFillTheNoticeForm(window, engine);
    builtWithTheTokenKeptOut(window, engine);
    // The form ask was answered at once, and once.
    const auto answers = window.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].args[1], Json(true));
}

TEST(AsksOnTheEngine, APluginPickedFromTheListIsBuiltThroughTheLockedVault) {
    ScriptedEngine engine(Json::array());
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    addNoticeTemplate(engine);
    AskingWindow window(engine);
    lockedVault(window);

    auto picked = window.world.scope.read(openersProvider)->pickServer(&window.window.widget);
    ASSERT_TRUE(window.waitForDialogs(1)) << engine.errors();
    EXPECT_EQ(window.window.title().toStdString(), "Add a plugin");
    QTest::keyClicks(window.window.find<QLineEdit>("pluginSearch"), "POST notice");
    QTest::keyClick(window.window.find<QLineEdit>("pluginSearch"), Qt::Key_Return);
    unlockThenFillTheNoticeForm(window, engine);
    ASSERT_TRUE(settled(picked));
    builtWithTheTokenKeptOut(window, engine);
    EXPECT_TRUE(window.answers().empty());
}

}  // namespace asks_engine_test
}  // namespace velka::app
