// Pictures of the chat with the application's theme in a 1,150 px panel, at 100 % and at 150 %
// zoom: the person's short line, a bot's long reply, a system line, a message with an Open
// button and action lines, a bot replying, and the mention popup open over the list.
// `velka-chat-pictures FOLDER`, under Xvfb where there is no display.
#include "components/chat_panel.hpp"
#include "components/zoomed_panel.hpp"

#include "../picture_program.hpp"

#include <QTest>

#include <cstdio>

namespace velka::app::chat_pictures {

Bot botOf(std::string id, std::string name, std::string role, std::string avatar) {
    Bot bot;
    bot.id = std::move(id);
    bot.name = std::move(name);
    bot.role = std::move(role);
    bot.avatar = std::move(avatar);
    return bot;
}

// The time is a fixed text, not the clock's, so a message does not depend on the moment its
// picture is taken. Leaving botId out gives a message tied to no bot, as the person's and the
// system's are.
ChatMessage said(std::string id, ChatAuthor type, std::string author, std::string text,
                 std::optional<std::string> botId = std::nullopt) {
    ChatMessage message;
    message.id = std::move(id);
    message.at = "2026-03-01T09:05:00.000Z";
    message.author = std::move(author);
    message.authorType = type;
    message.botId = std::move(botId);
    message.text = std::move(text);
    return message;
}

bool picture(const QString& folder, double zoom, const QString& name) {
    QWidget window;
    window.setObjectName("page");
    window.resize(1150, 760);
    auto* panel = new ChatPanel([](const Opens&) {}, [](std::optional<UpdateKind>) {});
    auto* zoomed = new ZoomedPanel(zoom, panel, &window);
    zoomed->resize(window.size());
    const std::vector<Bot> bots = {botOf("dora", "Dora", "Writer", "1"), botOf("dex", "Dexter", "Tester", "2")};
    MessageListFacts facts;
    facts.shownBots = bots;
    // Dexter is thinking while Dora has written the replies, so one picture holds both states of a
    // bot.
    facts.thinking = {bots[1]};
    // The entry joins the two values of an Opens with a colon: m4 opens {"task", "t1"}, which is
    // "task:t1" here. Change the two together.
    facts.openable = {"task:t1"};
    facts.person.name = "Sam";
    facts.loaded = true;
    panel->setFacts(facts);
    auto opened = said("m4", ChatAuthor::bot, "Dora", "I added **TASK-12** to the backlog for @Dexter.", "dora");
    opened.opens = Opens{"task", "t1"};
    opened.action = "board.add_task(\"Write the release notes\")\nboard.assign(\"TASK-12\", \"dex\")\nboard.move(\"TASK-12\", \"backlog\")";
    panel->messages().setItems(
        {said("m1", ChatAuthor::user, "Sam", "ok"),
         said("m2", ChatAuthor::bot, "Dora",
              "The build on the second runner failed again: the upload test timed out after 30 seconds while the "
              "first runner passed. I have re-run it twice and it fails the same way, so it is not a flaky network; "
              "the new retry limit in `upload.py` is the likeliest cause.",
              "dora"),
         said("m3", ChatAuthor::system, "Velka", "Dora was moved to the Work category."), opened});
    // The result of the wait below is dropped: if the window is not exposed within ten seconds the
    // picture is taken all the same, so false from here means that the file could not be written.
    window.show();
    (void)QTest::qWaitForWindowExposed(&window, 10'000);
    panel->field().setFocus();
    // Both bots' names begin with D, so the popup has two names to offer.
    panel->field().setPlainText(QStringLiteral("@D"));
    // Runs the event loop so that layout and the popup can finish before the grab.
    QTest::qWait(400);
    const QString path = folder + QLatin1Char('/') + name;
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

}  // namespace velka::app::chat_pictures

int main(int argc, char** argv) {
    return velka::testing::picturesMain(argc, argv, "velka-chat-pictures", [](const QString& folder) {
        using velka::app::chat_pictures::picture;
        // The single & makes both calls even when the first gives false; with && a failed 100 %
        // picture would leave the 150 % one untaken. One failure is enough for exit code 1.
        const bool all = picture(folder, 1.0, QStringLiteral("chat-100.png")) & picture(folder, 1.5, QStringLiteral("chat-150.png"));
        return all ? 0 : 1;
    });
}
