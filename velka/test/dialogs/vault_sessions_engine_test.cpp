// The vault and sessions dialogs against velka-server on a temporary data folder: the vault
// gate creates the vault through the dialog, and once it is locked, unlocks it after refusing
// a wrong passphrase; the passphrase reaches no log line, chat message or file in clear. The
// chat's sessions are listed and one of them chosen.
#include "dialogs/sessions_dialog.hpp"
#include "dialogs/vault_dialog.hpp"
#include "openers/openers.hpp"
#include "state/chat_state.hpp"

#include "api/machine_ops.hpp"
#include "api/talk_ops.hpp"

#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dialog_window.hpp"
#include "flows/flows_on_engine.hpp"

namespace velka::app {
namespace vault_sessions_engine_test {

using testing::DialogWindow;
using testing::EngineBoard;
using testing::FlowsWorld;
using testing::kDeadlineMs;
using testing::settled;

constexpr const char* kPassphrase = "marmalade-otter-7";

Json vaultStatus(FlowsWorld& world) {
    auto status = world.api()->vault().status();
    EXPECT_TRUE(settled(status));
    return status.result();
}

// Whether any file of the folder holds the text as it was typed.
bool anyFileHolds(const std::filesystem::path& folder, const std::string& text) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
}

// Types into the top dialog's field as a person would.
void typeInto(DialogWindow& window, const char* field, const QString& text) {
    auto* line = window.find<QLineEdit>(field);
    ASSERT_NE(line, nullptr) << field;
    QTest::keyClicks(line, text);
}

TEST(VaultDialogOnTheEngine, TheGateCreatesTheVaultThenUnlocksItAfterRefusingAWrongPassphrase) {
    EngineBoard engine;
    DialogWindow window;
    {
        FlowsWorld world(engine);
        ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
        auto openers = world.scope.read(openersProvider);
        ASSERT_FALSE(isTrue(vaultStatus(world), "exists"));

        // A board without a vault: the create form.
        auto created = openers->ensureVaultOpen(&window.widget);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.open() == 1; }, kDeadlineMs));
        EXPECT_EQ(window.title(), "Choose a vault passphrase");
        EXPECT_EQ(window.find<QWidget>("rememberRow"), nullptr);  // this engine never keeps a passphrase
        typeInto(window, "passphrase", QString("  ") + kPassphrase);
        typeInto(window, "confirmation", kPassphrase);
        window.button("Create vault")->click();
        ASSERT_TRUE(settled(created));
        EXPECT_TRUE(created.result());
        EXPECT_EQ(window.open(), 0);
        const Json made = vaultStatus(world);
        EXPECT_TRUE(isTrue(made, "exists"));
        EXPECT_FALSE(isTrue(made, "locked"));
        // Open now: the gate answers at once.
        auto open = openers->ensureVaultOpen(&window.widget);
        ASSERT_TRUE(settled(open));
        EXPECT_TRUE(open.result());
        EXPECT_EQ(window.open(), 0);

        auto locked = world.api()->call("vault:lock");
        ASSERT_TRUE(settled(locked));
        ASSERT_TRUE(isTrue(vaultStatus(world), "locked"));

        // A locked vault: the unlock form refuses a wrong passphrase and selects it.
        auto unlocked = openers->ensureVaultOpen(&window.widget);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.open() == 1; }, kDeadlineMs));
        EXPECT_EQ(window.title(), "Unlock your credentials");
        typeInto(window, "passphrase", "marmalade-otter-8");
        QTest::keyClick(window.find<QLineEdit>("passphrase"), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.error().isEmpty(); }, kDeadlineMs));
        EXPECT_EQ(window.error(), "That passphrase did not open the vault.");
        EXPECT_EQ(window.find<QLineEdit>("passphrase")->selectedText(), "marmalade-otter-8");
        EXPECT_TRUE(isTrue(vaultStatus(world), "locked"));
        EXPECT_FALSE(unlocked.isFinished());
        // Typing replaces the refused passphrase.
        typeInto(window, "passphrase", kPassphrase);
        window.button("Unlock")->click();
        ASSERT_TRUE(settled(unlocked));
        EXPECT_TRUE(unlocked.result());
        EXPECT_FALSE(isTrue(vaultStatus(world), "locked"));

        // The passphrase went into no chat message.
        auto messages = world.api()->call("messages:load");
        ASSERT_TRUE(settled(messages));
        EXPECT_EQ(messages.result().dump().find("marmalade"), std::string::npos);
        // Each request went once, with the passphrase trimmed.
        const auto set = world.sent->named("vault:set-passphrase");
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].args, Json::array({kPassphrase, false}));
        EXPECT_EQ(world.sent->named("vault:unlock").size(), 2u);
    }
    engine.stop();
    EXPECT_EQ(engine.printed().find("marmalade"), std::string::npos) << engine.printed();
    EXPECT_FALSE(anyFileHolds(engine.dataFolder(), "marmalade"));
}

TEST(SessionsDialogOnTheEngine, TheBoardsSessionsAreListedAndOneIsChosen) {
    EngineBoard engine;
    DialogWindow window;
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    auto& chat = world.scope.notifier(chatProvider);
    ASSERT_TRUE(world.waitFor([&] { return chat.state().loaded; }));
    auto first = chat.startSession(std::string("Planning"));
    ASSERT_TRUE(settled(first));
    ASSERT_TRUE(first.result().has_value());
    auto second = chat.startSession(std::string("Release"));
    ASSERT_TRUE(settled(second));
    ASSERT_TRUE(second.result().has_value());
    const std::string planning = first.result()->id;

    auto chosen = showSessionsDialog(&window.widget, [&chat] { return chat.listSessions(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.card()->findChildren<QWidget*>("sessionRow").size() >= 2; },
                                kDeadlineMs));
    QWidget* row = nullptr;
    for (auto* candidate : window.card()->findChildren<QWidget*>("sessionRow")) {
        const QString file = candidate->findChild<QLabel*>("sessionFile")->text();
        const QString name = candidate->findChild<QLabel*>("sessionName")->text();
        if (file == QString::fromStdString(planning) + ".json") row = candidate;
        // Only the session the chat is in is marked open.
        EXPECT_EQ(name.contains(" — open"), file == QString::fromStdString(second.result()->id) + ".json") << name.toStdString();
    }
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(12, 12));
    ASSERT_TRUE(settled(chosen));
    ASSERT_TRUE(chosen.result().has_value());
    ASSERT_EQ(*chosen.result(), SessionsResult(SessionsChoose{planning}));

    auto selected = chat.selectSession(planning);
    ASSERT_TRUE(settled(selected));
    auto current = world.api()->call("sessions:current");
    ASSERT_TRUE(settled(current));
    EXPECT_EQ(textOr(current.result(), "id"), planning) << current.result().dump();
}

}  // namespace vault_sessions_engine_test
}  // namespace velka::app
