// The chat's own commands, run from the shell's chat panel over a board written for the test:
// each line with what the board answers gives a line of the chat or opens a dialog through the
// openers; a line no command takes goes to the board marked unknown.
#include "components/chat_panel.hpp"
#include "dialogs/dialog_layer.hpp"
#include "openers/openers.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "speech/dictation.hpp"
#include "state/state_over_board.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velka::app {
namespace chat_commands_test {

using testing::kDeadlineMs;

// Openers that note what the commands asked of them and complete at once.
class NotingOpeners final : public Openers {
public:
    using Openers::Openers;
    // Notes the section asked for, or nullopt when the command named none. The future is already
    // finished, so whatever the command does after the dialog closes is not held up.
    QFuture<void> openSettings(QWidget* context, std::optional<UpdateKind> startOn) override {
        EXPECT_NE(context, nullptr);
        settings.push_back(startOn);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> openMe(QWidget* context) override {
        EXPECT_NE(context, nullptr);
        ++me;
        return QtFuture::makeReadyFuture();
    }
    // One entry per call, in order, so a test sees both how often settings were opened and on
    // which section.
    std::vector<std::optional<UpdateKind>> settings;
    int me = 0;
};

// A dictation that never hears anything: the commands never use it.
class SilentDictation final : public Dictation {
public:
    QFuture<void> start() override { return QtFuture::makeReadyFuture(); }
    QFuture<QString> stop() override { return QtFuture::makeReadyFuture(QString()); }
    bool available() const override { return false; }
};

// The shell's chat panel in a window with a dialog layer, over the test's board.
struct Chat : testing::StateOverFakeBoard {
    // The overrides come before anything reads the providers, the dialog layer before any command
    // can open a dialog, and the wait comes last, so a test starts with a chat that is ready.
    explicit Chat(bool withBoard = true) : StateOverFakeBoard(withBoard) {
        // The provider's function keeps the concrete object in a member as well, which is how a
        // test reaches the notes. It captures this, so a Chat must stay where it was built.
        scope.overrideWith(openersProvider, Provider<std::shared_ptr<Openers>>::with([this](Ref& ref) {
            openers = std::make_shared<NotingOpeners>(ref.scope());
            return std::shared_ptr<Openers>(openers);
        }));
        scope.overrideWith(dictationProvider, Provider<std::shared_ptr<Dictation>>::with(
                                                  [](Ref&) { return std::shared_ptr<Dictation>(std::make_shared<SilentDictation>()); }));
        // Reading the provider makes the openers now. Otherwise the member would still be null in
        // cases where no command opens anything, and those cases read its notes too.
        scope.read(openersProvider);
        kept = scope.keep(chatProvider);
        window.resize(700, 600);
        DialogLayer::install(&window);
        // The window is the panel's parent and deletes it, hence the plain pointer in the member.
        panel = makeChatPanel(scope, [](const Opens&) {}, [](std::optional<UpdateKind>) {}, &window);
        panel->resize(700, 600);
        window.show();
        // A load finishing later could change the last line after a test has noted it. EXPECT
        // rather than ASSERT, since ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(waitFor([&] { return scope.read(chatProvider).loaded; }));
    }
    // Sets the text and sends it directly, past the key handling, so no completion of a mention
    // can step in.
    void say(const QString& line) {
        panel->field().showText(line);
        panel->send();
    }
    // An empty chat gives "", which lets a test compare before and after without asking whether
    // there are messages.
    std::string lastLine() {
        const auto& messages = scope.read(chatProvider).messages;
        return messages.empty() ? std::string() : messages.back().text;
    }

    // Members are destroyed from the last to the first: the window takes the panel with it while
    // the subscription and the base's scope still stand.
    std::shared_ptr<NotingOpeners> openers;
    Subscription kept;
    QWidget window;
    ChatPanel* panel = nullptr;
};

Json plugin(std::string id, std::string name) { return Json{{"id", std::move(id)}, {"name", std::move(name)}}; }

// What the fake board gives back for one operation. A non-empty failure wins over the value; a
// null value with an empty failure is an ordinary answer that holds nothing.
struct Reply {
    Json value;
    std::string failure;
};

// Each case runs one line in a chat of its own, then checks the posted line, the request, the
// dialogs opened and the typed history. Fields left out at the end of a case mean "none expected".
TEST(ChatCommands, EachLineWithTheBoardsAnswersGivesItsLineOrOpensItsDialog) {
    const std::string noServer =
        "No server called \"nothing-like-it\". Type /update on its own for the list, or /update category, roles, bots, "
        "board, tasks, plugins, skills, workflows, scripts, secrets, recordings or machines.";
    // Two plugins to look up in different ways: "file share" and "MCP-file-share" both find
    // "mcp-file-share", so case, the "mcp-" in front and dash or space make no difference, and
    // "P-8" finds "Mail" by its id.
    const Json plugins = Json::array({plugin("p-7", "mcp-file-share"), plugin("p-8", "Mail")});
    struct Case {
        QString line;
        // Keyed by the operation's name; set on the fake board before the line is said.
        std::map<std::string, Reply> answers;
        // The chat's line afterwards, when the command posts one.
        std::string posted;
        // The request the command sent, with its arguments.
        std::optional<std::pair<std::string, Json>> request;
        // The settings calls expected. {std::nullopt} is one call without a section, as for a bare
        // "/update"; an empty list is no call.
        std::vector<std::optional<UpdateKind>> settings;
        int me = 0;
    };
    // Commands are matched as whole words, whatever their case: "/record" and "/Recording" are
    // taken, while "/records" is not and goes to the board. "/clear" sends the same request as
    // "/new". An answer without a session, {} or null, gives a "Could not" line, whereas a failure
    // gives "did not work" with the board's reason. Section names such as "Category" need no
    // plugin list; other words are looked up in it.
    const std::vector<Case> cases{
        {"/NEW Weekly review", {{"sessions:new", {Json{{"id", "s-2"}, {"name", "Weekly review"}}, ""}}},
         "Started a new session: Weekly review. The previous one is kept as its own file \u2014 /session to go back to it.",
         std::pair{std::string("sessions:new"), Json::array({"Weekly review"})}},
        {"/new", {{"sessions:new", {Json{{"id", "s-3"}, {"name", "Session 3"}}, ""}}},
         "Started a new session: Session 3. The previous one is kept as its own file \u2014 /session to go back to it.",
         std::pair{std::string("sessions:new"), Json::array()}},
        {"/clear", {{"sessions:new", {Json::object(), ""}}}, "Could not start a new session."},
        {"/new", {{"sessions:new", {nullptr, "the board is busy"}}}, "/new did not work: the board is busy"},
        {"/rename", {}, "Give it a name: /rename what this is about"},
        {"/Rename   Plans  for May", {{"sessions:rename", {Json{{"id", "s-1"}, {"name", "Plans for May"}}, ""}}},
         "This session is now \"Plans for May\", saved as s-1.json.",
         std::pair{std::string("sessions:rename"), Json::array({"Plans for May"})}},
        {"/rename x", {{"sessions:rename", {nullptr, ""}}}, "Could not rename this session."},
        {"/rename x", {{"sessions:rename", {nullptr, "no session is open"}}}, "/rename did not work: no session is open"},
        {"/record", {}, "Recordings are not in this app yet. Use the desktop board for those."},
        {"/Recording now", {}, "Recordings are not in this app yet. Use the desktop board for those."},
        {"/me extra words", {}, "", std::nullopt, {}, 1},
        {"/update", {}, "", std::nullopt, {std::nullopt}},
        {"/update Category", {}, "", std::nullopt, {UpdateKind::categories}},
        {"/update categories", {}, "", std::nullopt, {UpdateKind::categories}},
        {"/update CATEGORIES", {}, "", std::nullopt, {UpdateKind::categories}},
        {"/update me", {}, "", std::nullopt, {UpdateKind::me}},
        {"/update Machines", {}, "", std::nullopt, {UpdateKind::machines}},
        {"/update file share", {{"plugins:load", {plugins, ""}}}, "", std::nullopt, {UpdateKind::plugins}},
        {"/update MCP-file-share", {{"plugins:load", {plugins, ""}}}, "", std::nullopt, {UpdateKind::plugins}},
        {"/update P-8", {{"plugins:load", {plugins, ""}}}, "", std::nullopt, {UpdateKind::plugins}},
        {"/update nothing-like-it", {{"plugins:load", {plugins, ""}}}, noServer},
        {"/update file share", {{"plugins:load", {nullptr, "the vault is locked"}}}, "/update did not work: the vault is locked"},
        {"/records", {}, "", std::pair{std::string("chat:say"), Json::array({"/records", Json{{"unknownCommand", true}}})}},
    };
    // A new chat per case, so requests, notes and lines of an earlier case cannot satisfy a later
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        Chat chat;
        for (const auto& [op, reply] : c.answers) {
            if (reply.failure.empty()) {
                chat.board->answerWith(op, reply.value);
                continue;
            }
            testing::FakeAnswer failure;
            failure.kind = testing::FakeAnswer::Kind::failure;
            failure.failure = reply.failure;
            chat.board->answer(op, failure);
        }
        // Taken before the line is said, for the cases that expect the chat to stay as it was.
        const std::string before = chat.lastLine();
        chat.say(c.line);
        if (!c.posted.empty()) {
            EXPECT_TRUE(chat.waitFor([&] { return chat.lastLine() == c.posted; })) << chat.lastLine();
        }
        if (c.request) {
            // Stops the test if nothing was sent, because front() on an empty list is undefined.
            ASSERT_TRUE(chat.waitForSent(c.request->first, 1));
            EXPECT_EQ(chat.sent(c.request->first).front(), c.request->second);
        }
        if (!c.settings.empty() || c.me) {
            // Waits on the counts only; the exact sections are compared just below, where a
            // mismatch prints both lists instead of a timeout.
            EXPECT_TRUE(chat.waitFor([&] { return chat.openers->settings.size() == c.settings.size() && chat.openers->me == c.me; }));
        }
        EXPECT_EQ(chat.openers->settings, c.settings);
        EXPECT_EQ(chat.openers->me, c.me);
        if (c.posted.empty()) EXPECT_EQ(chat.lastLine(), before) << "no line of its own";
        // "/records" is the one case no command takes, so it is the only one that may be said to
        // the board.
        if (c.line != "/records") EXPECT_TRUE(chat.sent("chat:say").empty()) << "a command never reaches the board";
        ASSERT_TRUE(chat.waitForSent("history:add", 1));
        // History keeps the line as typed apart from its ends: "/Rename   Plans  for May" is
        // stored with its inner spaces, though the rename request carries "Plans for May".
        EXPECT_EQ(chat.sent("history:add").front(), Json::array({c.line.trimmed().toStdString()})) << "kept in the typed history";
    }
}

// With no board there is nobody to answer, yet each command must still end in a line: sessions
// give the same text as an answer without a session, and the plugin search ends as if the list
// were empty.
TEST(ChatCommands, WithoutABoardSessionsCannotStartOrBeRenamedAndNoServerIsFound) {
    struct Case {
        QString line;
        std::string posted;
    } cases[] = {{"/new", "Could not start a new session."},
                 {"/rename Plans", "Could not rename this session."},
                 {"/update file share", "No server called \"file share\". Type /update on its own for the list, or /update "
                                        "category, roles, bots, board, tasks, plugins, skills, workflows, scripts, secrets, "
                                        "recordings or machines."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        Chat chat(false);
        chat.say(c.line);
        EXPECT_TRUE(chat.waitFor([&] { return chat.lastLine() == c.posted; })) << chat.lastLine();
    }
}

// Three ways out of the dialog, each in a chat of its own: choosing a session, starting a new one,
// and closing it. Choosing and closing are also checked to give the focus back to the chat's
// field.
TEST(ChatCommands, SessionOpensTheSessionsDialogWhoseChoiceIsSelectedOrStartedAndTheFieldHasTheKeysAgain) {
    const Json sessions = Json::array({Json{{"id", "s-old"}, {"name", "Old one"}, {"messages", 2}},
                                       Json{{"id", "s-now"}, {"name", "Today"}, {"messages", 1}, {"current", true}}});
    // There is no top dialog before the command has opened one or after it has closed, so that
    // case gives an empty list and the function can be polled.
    auto rows = [](Chat& chat) {
        auto* top = DialogLayer::of(&chat.window).top();
        return top ? top->card()->findChildren<QWidget*>("sessionRow") : QList<QWidget*>();
    };
    {
        Chat chat;
        chat.board->answerWith("sessions:list", sessions);
        chat.board->answerWith("sessions:select", Json{{"id", "s-old"}, {"name", "Old one"}});
        chat.say("/session");
        // The dialog's rows depend on the board's answer, so the test waits for both before it
        // indexes them. Row 0 is the first session listed, "s-old".
        ASSERT_TRUE(chat.waitFor([&] { return rows(chat).size() == 2; }));
        QTest::mouseClick(rows(chat)[0], Qt::LeftButton, {}, QPoint(10, 10));
        ASSERT_TRUE(chat.waitForSent("sessions:select", 1));
        EXPECT_EQ(chat.sent("sessions:select").front(), Json::array({"s-old"}));
        // focusWidget() tells which child holds the window's focus even when the window is not the
        // active one, so this does not depend on the desktop.
        EXPECT_TRUE(chat.waitFor([&] { return chat.window.focusWidget() == &chat.panel->field(); }));
        EXPECT_EQ(DialogLayer::of(&chat.window).count(), 0);
    }
    {
        Chat chat;
        chat.board->answerWith("sessions:list", sessions);
        chat.board->answerWith("sessions:new", Json{{"id", "s-9"}, {"name", "Fresh"}});
        // The plural, capitals and extra words open the same dialog as "/session".
        chat.say("/SESSIONS whatever");
        ASSERT_TRUE(chat.waitFor([&] { return rows(chat).size() == 2; }));
        // The button is found by the text a person reads; it stays null, and the test stops before
        // the click, if no button has that text.
        QPushButton* start = nullptr;
        for (auto* button : DialogLayer::of(&chat.window).top()->card()->findChildren<QPushButton*>())
            if (button->text() == "Start a new one") start = button;
        ASSERT_NE(start, nullptr);
        start->click();
        // Shorter than the line "/new" posts: from the dialog there is no remark about going back
        // to the previous session.
        EXPECT_TRUE(chat.waitFor([&] { return chat.lastLine() == "Started a new session: Fresh."; })) << chat.lastLine();
        EXPECT_EQ(chat.sent("sessions:new").front(), Json::array());
    }
    {
        // Closed without a choice: nothing more.
        Chat chat;
        chat.board->answerWith("sessions:list", sessions);
        chat.say("/session");
        ASSERT_TRUE(chat.waitFor([&] { return rows(chat).size() == 2; }));
        QTest::keyClick(DialogLayer::of(&chat.window).top(), Qt::Key_Escape);
        // The returning focus shows that the dialog has been dealt with; only then does the
        // absence of requests mean something.
        EXPECT_TRUE(chat.waitFor([&] { return chat.window.focusWidget() == &chat.panel->field(); }));
        EXPECT_TRUE(chat.sent("sessions:select").empty());
        EXPECT_TRUE(chat.sent("sessions:new").empty());
    }
}

TEST(ChatCommands, ACommandLineIsReadAsItsLowerCasedWordAndTheRestJoinedBySingleSpaces) {
    // Tabs count as blanks, blanks at both ends go, and only the command word is lower-cased:
    // "Weekly" keeps its capital.
    EXPECT_EQ(readCommandLine("  /NEW   Weekly \t review  "), (CommandLine{"/new", "Weekly review"}));
    EXPECT_EQ(readCommandLine("/update"), (CommandLine{"/update", ""}));
    // Lower-casing must work beyond ASCII, here from Ü to ü.
    EXPECT_EQ(readCommandLine("/Über café"), (CommandLine{"/über", "café"}));
}

}  // namespace chat_commands_test
}  // namespace velka::app
