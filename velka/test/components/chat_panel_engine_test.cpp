// The chat panel over a real engine: velka-server holds a board in a temporary folder and its
// chief of staff answers through the stand-in Claude Code, which holds each turn a few seconds.
// The list shows the engine's messages with their links, open buttons and door, stays where a
// person who scrolled up left it, and follows to the end after the person sends.
#include "api/board_api.hpp"
#include "api/talk_ops.hpp"
#include "components/chat_link.hpp"
#include "components/chat_panel.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"

#include "test_paths.hpp"
#include "fake_claude_board.hpp"

#include "child_process.hpp"
#include "engine_port.hpp"
#include "qt_waiting.hpp"
#include "state/state_world.hpp"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velka::app {
namespace chat_panel_engine_test {

using testing::Child;
using testing::fakeClaudeEnvironment;
using testing::kDeadlineMs;
using testing::portOf;
using testing::StateWorld;
using testing::TempFolder;


Json botLine(int i, std::string text) {
    return Json{{"id", "m" + std::to_string(i)}, {"at", "2026-03-01T09:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00.000Z"},
                {"author", "Velka"}, {"authorType", "bot"}, {"botId", "velka"}, {"text", std::move(text)}};
}

template <typename W>
W* rowOf(ChatPanel& panel, const std::string& id) {
    auto& list = panel.list();
    for (int row = list.firstMade(); row < list.firstMade() + list.rowCount(); ++row)
        if (auto* made = qobject_cast<MessageRow*>(list.rowWidget(row)); made && made->message().id == id)
            return qobject_cast<W*>(static_cast<QWidget*>(made));
    return nullptr;
}

TEST(ChatPanelOnTheEngine, TheListShowsTheEnginesChatStaysWhenScrolledUpAndFollowsAfterSending) {
    TempFolder folder;
    Child engine(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0"},
                 fakeClaudeEnvironment(folder, "3"));
    const auto port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().err;

    StateWorld world;
    world.machine.board = "127.0.0.1:" + port;
    auto scope = world.scope();
    std::vector<Subscription> kept;
    for (const ProviderBase* provider : std::initializer_list<const ProviderBase*>{&tasksProvider, &botsProvider, &rolesProvider})
        kept.push_back(scope->keep(*provider));
    std::unique_ptr<ChatPanel> panel(makeChatPanel(*scope, [](const Opens&) {}, [](std::optional<UpdateKind>) {}));
    panel->resize(600, 500);
    panel->show();
    auto& chat = scope->notifier(chatProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scope->read(connectionStatusProvider).state == ConnectionState::connected && chat.state().loaded; },
                                kDeadlineMs))
        << engine.soFar().err;

    // Thirty lines of the chief of staff, one opening it, one with a link, one at the door.
    auto api = scope->read(boardApiProvider);
    ASSERT_TRUE(api);
    for (int i = 10; i < 40; ++i) {
        Json line = botLine(i, "Line " + std::to_string(i) + " of the report, see https://example.com/" + std::to_string(i));
        if (i == 20) line["opens"] = Json{{"kind", "bot"}, {"id", "velka"}};
        if (i == 21) line["link"] = Json{{"label", "The report"}, {"url", "https://example.com/report"}};
        if (i == 22) line["asking"] = Json{{"id", "mac-1"}, {"name", "Studio"}, {"platform", "darwin"}};
        const auto stored = testing::outcomeOf(api->messages().append(line));
        ASSERT_TRUE(stored.value) << stored.failure;
    }
    ASSERT_EQ(testing::failureText(chat.refresh()), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf<MessageRow>(*panel, "m39") != nullptr; }, kDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf<MessageRow>(*panel, "m20") && rowOf<MessageRow>(*panel, "m20")->openButton(); }, kDeadlineMs))
        << "the chief of staff exists to be opened";
    EXPECT_EQ(rowOf<MessageRow>(*panel, "m20")->openButton()->text(), "Open Bot");
    EXPECT_NE(rowOf<MessageRow>(*panel, "m21")->findChild<ChatLinkButton*>(), nullptr);
    ASSERT_NE(rowOf<MessageRow>(*panel, "m22")->letIn(), nullptr);
    EXPECT_EQ(rowOf<MessageRow>(*panel, "m23")->letIn(), nullptr);

    // Read from the end, then 200 px up: a new line leaves the list where the person is.
    auto& list = panel->list();
    auto* bar = list.scroller()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.pinPending() && bar->maximum() > 400 && bar->value() == bar->maximum(); }, kDeadlineMs));
    bar->setValue(bar->maximum() - 200);
    const int reading = bar->value();
    const int rows = list.rowCount();
    chat.system("A line while the person reads above.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.rowCount() == rows + 1; }, kDeadlineMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(list.pinPending());
    EXPECT_EQ(bar->value(), reading);

    // The person sends: the chat's next change (their line, the chief replying) goes to the end.
    QSignalSpy pinned(&list, &MessageList::pinned);
    panel->field().showText(QStringLiteral("@Velka how is the report?"));
    panel->send();
    ASSERT_TRUE(pinned.wait(kDeadlineMs)) << engine.soFar().err;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.pinPending(); }, kDeadlineMs));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(list.atBottom());
    const auto& messages = chat.state().messages;
    ASSERT_FALSE(messages.empty());
    bool said = false;
    for (const auto& message : messages) said = said || message.text == "@Velka how is the report?";
    EXPECT_TRUE(said) << "the board posted the person's line";
}

// velka-server on one data folder and, once it has a port, always that port: stopped and started
// again, the application's client finds it where it was.
struct Engine {
    TempFolder folder;
    std::string port = "0";
    std::unique_ptr<Child> child;
    void start() {
        child = std::make_unique<Child>(VELKA_SERVER_EXE, std::vector<std::string>{"--data", folder / "board", "--port", port},
                                        fakeClaudeEnvironment(folder));
        port = portOf(*child);
    }
    void stop() {
        child->signal(SIGTERM);
        child->finish();
        child.reset();
    }
    ~Engine() {
        if (child) stop();
    }
};

int indexOf(const std::vector<ChatMessage>& messages, const std::string& text) {
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].text == text) return int(i);
    return -1;
}

TEST(ChatPanelOnTheEngine, TheComposerSendsUnknownCommandsMarkedAndLinesTypedWhileTheEngineIsAwayOnceItIsBack) {
    Engine engine;
    engine.start();
    ASSERT_FALSE(engine.port.empty()) << engine.child->soFar().err;
    StateWorld world;
    world.machine.board = "127.0.0.1:" + engine.port;
    auto scope = world.scope();
    std::unique_ptr<ChatPanel> panel(makeChatPanel(*scope, [](const Opens&) {}, [](std::optional<UpdateKind>) {}));
    panel->resize(600, 500);
    panel->show();
    auto& chat = scope->notifier(chatProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scope->read(connectionStatusProvider).state == ConnectionState::connected && chat.state().loaded; },
                                kDeadlineMs));
    auto typeAndEnter = [&](const QString& line) {
        QTest::keyClicks(&panel->field(), line);
        QTest::keyClick(&panel->field(), Qt::Key_Return);
    };

    // No command of the chat takes it: the board hears it marked, and says so.
    typeAndEnter(QStringLiteral("/nonsense now"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return indexOf(chat.state().messages, "/nonsense is not a command. Try /clear, /rename, /session or /update.") >= 0;
    }, kDeadlineMs));
    EXPECT_EQ(indexOf(chat.state().messages, "/nonsense now"), -1) << "not posted as the person's line";
    EXPECT_EQ(panel->field().draft(), "");

    // The engine stops: lines wait in order, nothing is posted, and go once it is back.
    engine.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scope->read(boardAwayProvider); }, kDeadlineMs));
    const auto before = chat.state().messages.size();
    typeAndEnter(QStringLiteral("first while away"));
    typeAndEnter(QStringLiteral("second while away"));
    EXPECT_EQ(scope->read(unsentProvider).size(), 2u);
    EXPECT_EQ(chat.state().messages.size(), before);
    engine.start();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto& messages = chat.state().messages;
        return indexOf(messages, "first while away") >= 0 && indexOf(messages, "second while away") >= 0;
    }, 4 * kDeadlineMs)) << engine.child->soFar().err;
    EXPECT_LT(indexOf(chat.state().messages, "first while away"), indexOf(chat.state().messages, "second while away"));
    EXPECT_TRUE(scope->read(unsentProvider).empty());

    // The typed lines are the board's history: Up brings them back, newest first; Escape the draft.
    QTest::keyClicks(&panel->field(), QStringLiteral("draft"));
    QTest::keyClick(&panel->field(), Qt::Key_Up);
    EXPECT_EQ(panel->field().draft(), "second while away");
    QTest::keyClick(&panel->field(), Qt::Key_Up);
    EXPECT_EQ(panel->field().draft(), "first while away");
    QTest::keyClick(&panel->field(), Qt::Key_Up);
    EXPECT_EQ(panel->field().draft(), "/nonsense now");
    QTest::keyClick(&panel->field(), Qt::Key_Escape);
    EXPECT_EQ(panel->field().draft(), "draft");
}

}  // namespace chat_panel_engine_test
}  // namespace velka::app
