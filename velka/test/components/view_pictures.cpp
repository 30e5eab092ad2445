// Draws the shared views in windows, with the application's theme, and saves a picture of each:
// `velka-view-pictures FOLDER`. Run it under a display (Xvfb) to see them as drawn there: task
// cards in every state at zoom 1 and 1.5, the task menu, the split pane at zoom 1 and 1.5, and
// the avatars and the wordmark, and the chat panel: its messages of every kind, and its composer
// with the mention suggestions open.
#include "components/avatar.hpp"
#include "components/chat_panel.hpp"
#include "components/photo_cache.hpp"
#include "components/popup_menu.hpp"
#include "components/split_pane.hpp"
#include "components/task_card.hpp"
#include "components/task_menu.hpp"
#include "components/wordmark.hpp"
#include "components/you_avatar.hpp"
#include "components/zoomed_panel.hpp"
#include "model/bots.hpp"
#include "theme/theme.hpp"

#include "../picture_program.hpp"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

namespace velka::app::view_pictures {

// Builds scenes from fixed content and saves a picture of each. run goes through them in turn,
// each in a block of its own so that its widgets are gone before the next scene, and hands each
// window to save, which shows it, waits, grabs it and reports whether the file was written.
// cardOf, cardColumns, conversation and chatOfEveryKind supply the content, and ChatPicture joins
// a chat panel to its photos. The cards take their time from this constant, so they do not change
// with the day of the run. Failed pictures are counted and decide the exit status.
const Instant kMorning = fromLocal({.year = 2026, .month = 7, .day = 3, .hour = 10, .minute = 0});

// The name serves as the id too, so a message whose bot id is "Ada" finds the bot made here as
// "Ada".
Bot botWith(const std::string& name, const std::string& avatar) {
    Bot bot;
    bot.id = name;
    bot.name = name;
    bot.avatar = avatar;
    return bot;
}

// The tables below fill this by position and leave off trailing fields, which then keep their
// defaults. A new field therefore belongs at the end, or the rows would shift.
struct CardSpec {
    std::string number, title, column, error;
    std::optional<Bot> bot;
    bool running = false;
    std::optional<std::string> live;
    bool daily = false;
    std::optional<std::string> after;
};

// Returns a card without a parent; the layout it is added to gives it one, and that parent then
// deletes it.
TaskCard* cardOf(const CardSpec& spec) {
    Task task;
    // Drops the five characters of "TASK-", so TASK-104 gets the id t104, which is how TASK-108
    // names the task it waits for. A number shorter than five characters would make substr throw.
    task.id = "t" + spec.number.substr(5);
    task.number = spec.number;
    task.title = spec.title;
    task.columnId = spec.column;
    task.error = spec.error;
    if (spec.daily) {
        task.recurrence.enabled = true;
        // Once a day at 13:05, a little over three hours after the card's fixed clock of 10:00.
        task.recurrence.schedules = {Schedule{.id = "s1", .every = 1, .unit = RecurrenceUnit::days, .at = "13:05"}};
    }
    task.dependency.afterTaskId = spec.after;
    auto* card = new TaskCard(task);
    // The card asks this function for the present time, so what it says about time stays the same
    // from run to run.
    card->setNow([] { return kMorning; });
    card->setBot(spec.bot);
    card->setRunning(spec.running);
    card->setLiveLine(spec.live);
    return card;
}

// Cards in every state, in two columns 260 and 210 wide in the panel's units.
QWidget* cardColumns(double zoom) {
    // TASK-103 is the one card here that is running, and it carries a live line. The other rows
    // stop after the bot.
    const std::vector<CardSpec> left = {
        {"TASK-101", "Count the unread mail in the shared inbox", "todo", "", botWith("Ada", "cyan")},
        {"TASK-102", "Summarise yesterday's support tickets", "progress", "", botWith("Bo", "green")},
        {"TASK-103", "Draft the release notes", "progress", "", botWith("Cy", "purple"), true,
         "Reading CHANGELOG.md, 3 of 12 sections done"},
        {"TASK-104", "Check the invoices against the orders", "review", "", botWith("Di", "orange")},
        {"TASK-105", "Archive last quarter's reports", "done", "", botWith("Ed", "white")},
    };
    // The narrower column holds the harder cases: a long error, a daily task, a task without a bot
    // that waits for t104, and a number and column name out of the ordinary.
    const std::vector<CardSpec> right = {
        {"TASK-106", "Post the weekly status to the team channel", "todo",
         "The channel refused the message: the token has expired. Sign in again in the vault and retry the run; the "
         "old token cannot be renewed from here.",
         botWith("Fay", "red")},
        {"TASK-107", "Back up the shared drive", "todo", "", botWith("Gus", "blue"), false, std::nullopt, true},
        {"TASK-108", "Send the invoices", "todo", "", std::nullopt, false, std::nullopt, false, "t104"},
        {"TASK-12345678901234567890", "A task with a very long number", "column-17", "", botWith("Hal", "lime")},
    };
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("page"));
    auto* columns = new QHBoxLayout(row);
    // Sizes are multiplied by the zoom and cut to whole pixels: 17 * 1.5 = 25.5 becomes 25. This
    // is done here because a ZoomedPanel scales its child's fonts but leaves layout numbers to the
    // child.
    const int gap = int(17 * zoom);
    columns->setContentsMargins(gap, gap, gap, gap);
    columns->setSpacing(gap);
    // The lists are passed by pointer so the rows are not copied. At zoom 1.5 the columns are 390
    // and 315 pixels wide.
    for (const auto& [specs, width] : {std::pair{&left, 260}, std::pair{&right, 210}}) {
        auto* column = new QWidget;
        column->setFixedWidth(int(width * zoom));
        auto* cards = new QVBoxLayout(column);
        cards->setContentsMargins(0, 0, 0, 0);
        cards->setSpacing(int(11 * zoom));
        for (const auto& spec : *specs) cards->addWidget(cardOf(spec));
        // The stretch takes the spare height, so the cards keep their own heights and stay
        // together at the top.
        cards->addStretch(1);
        columns->addWidget(column, 0, Qt::AlignTop);
    }
    columns->addStretch(1);
    return row;
}

// What stands in the lower pane: a few lines of conversation.
QWidget* conversation() {
    auto* talk = new QWidget;
    auto* lines = new QVBoxLayout(talk);
    lines->setContentsMargins(17, 12, 17, 12);
    for (const char* text : {"Ada: I counted 14 unread messages in the shared inbox.",
                             "You: Thanks. Can you flag the ones from customers?",
                             "Ada: Done: 5 are from customers, flagged in red."}) {
        auto* line = new QLabel(QString::fromUtf8(text));
        // Without wrapping, a label asks for the width of its whole sentence and would keep a
        // narrow pane from shrinking.
        line->setWordWrap(true);
        lines->addWidget(line);
    }
    auto* small = new QLabel(QStringLiteral("Velka answers for the board."));
    small->setProperty("role", "bodySmall");
    lines->addWidget(small);
    lines->addStretch(1);
    return talk;
}

// Returns false when the window is not exposed within ten seconds or the file cannot be written.
// It also works on a window that is already showing: the picture then has what was opened or typed
// before. A grab draws the window and its child widgets, not other top-level windows.
bool save(QWidget& window, QSize size, const QString& path) {
    window.resize(size);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10'000)) return false;
    QTest::qWait(400);  // animations of looks and the styles settle first
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

using velka::testing::photoUrl;

ChatMessage chatLine(int i, ChatAuthor type, std::string text, std::optional<std::string> bot = std::nullopt) {
    ChatMessage message;
    message.id = "m" + std::to_string(i);
    // The remainder keeps the minute to one digit, so message 7 is at 09:07. Message 10 would wrap
    // round to 09:00 and stand before the others.
    message.at = "2026-07-03T09:0" + std::to_string(i % 10) + ":00.000Z";
    message.authorType = type;
    // The bot's name is read here before the next line moves it out; swapping the two lines would
    // leave nothing dependable to read. A message with no bot, such as a system line, gets Velka
    // as its author.
    message.author = type == ChatAuthor::user ? "Sam" : bot.value_or("Velka");
    message.botId = std::move(bot);
    message.text = std::move(text);
    return message;
}

std::vector<ChatMessage> chatOfEveryKind() {
    std::vector<ChatMessage> messages;
    messages.push_back(chatLine(1, ChatAuthor::user, "Can you check the **release** notes with @Ada and tell me what is left?"));
    auto plan = chatLine(2, ChatAuthor::bot,
                         "# Release check\n- the `changelog`\n- the tests\n- the docs\n\n"
                         "The draft is at https://example.com/notes and @Velka has the dates.",
                         "Ada");
    // Together these make "task:t1", the entry ChatPicture lists among the openable things.
    plan.opens = Opens{"task", "t1"};
    plan.action = "ran: git log --oneline v1.2..\nran: npm test\nran: grep -rn TODO docs";
    messages.push_back(plan);
    // Six columns with long notes make a table that is wide for the panel.
    messages.push_back(chatLine(3, ChatAuthor::bot,
                                "| Area | Owner | Status | Notes | Next step | Due |\n|---|---|---|---|---|---|\n"
                                "| Release notes | Ada | ready | The changelog lists every merged change since the last tag | publish | Friday |\n"
                                "| Tests | Velka | 2 failing | Both in the importer, fixed on a branch | merge the fix | Thursday |\n"
                                "| Docs | Sam | open | The install page still shows the old command | rewrite | Friday |",
                                "Ada"));
    messages.push_back(chatLine(4, ChatAuthor::bot,
                                "Screens from the last run:\nhttps://photos.example/a.png\nhttps://photos.example/b.png\n"
                                "https://photos.example/c.png",
                                "Ada"));
    messages.push_back(chatLine(5, ChatAuthor::system, "Ada's PC was let in."));
    auto door = chatLine(6, ChatAuthor::bot, "A machine named **Studio** (darwin) asks to join the board.", "Velka");
    // The request itself travels in this field; the text above just words it for the reader.
    door.asking = AtTheDoor{"mac-1", "Studio", "darwin"};
    messages.push_back(door);
    auto linked = chatLine(7, ChatAuthor::user, "Thanks. Here is the report they asked for.");
    // The link stands in the extra data and not in the text, so the panel has to take its label
    // and address from there.
    linked.extra["link"] = Json{{"label", "The quarterly report"}, {"url", "https://example.com/report"}};
    messages.push_back(linked);
    return messages;
}

// The chat panel over a chat of every kind; its photos come from pictures drawn here.
struct ChatPicture {
    // Declared before the panel, which gets a pointer to it. Members are destroyed in reverse
    // order, so the cache outlives the panel.
    PhotoCache photos;
    // The three callbacks do nothing, so the panel's actions lead nowhere in this program.
    ChatPanel panel{[](const Opens&) {}, [](std::optional<UpdateKind>) {}, [](const AtTheDoor&, bool) {},
                    PhotoSupply{&photos, [](const std::string& address) {
                                    QImage image(320, 200, QImage::Format_RGB32);
                                    // Addresses containing "b.png" become blue and others orange,
                                    // so in the message with three photos the middle one stands
                                    // out.
                                    image.fill(address.find("b.png") != std::string::npos ? QColor(0x40, 0x90, 0xE0)
                                                                                          : QColor(0xE0, 0x90, 0x40));
                                    QByteArray png;
                                    QBuffer buffer(&png);
                                    buffer.open(QIODevice::WriteOnly);
                                    image.save(&buffer, "PNG");
                                    // The future is already finished when it is returned, so no
                                    // network is needed for the photos.
                                    return QtFuture::makeReadyFuture("data:image/png;base64," + png.toBase64().toStdString());
                                }}};
    ChatPicture() {
        MessageListFacts facts;
        facts.shownBots = {botWith("Ada", "purple"), botWith("Velka", "cyan"), botWith("Andi", "green")};
        facts.shownBots[0].role = "Release manager";
        facts.shownBots[1].role = "Chief of staff";
        facts.shownBots[2].role = "Developer";
        // Copies Velka from the list, so it has to come after the roles are set or the copy would
        // lack its role.
        facts.thinking = {facts.shownBots[1]};
        facts.openable = {"task:t1"};
        facts.person.name = "Sam";
        facts.loaded = true;
        // The facts go in before the messages, which refer to the bots and the openable task named
        // in them.
        panel.setFacts(facts);
        panel.messages().setItems(chatOfEveryKind());
        panel.setObjectName(QStringLiteral("chatPanel"));
    }
};

// Returns 0 when all the pictures were saved and 1 otherwise. A failed picture adds one to the
// count and the rest are still drawn.
int run(const QString& folder) {
    int failures = 0;
    {
        ChatPicture chat;
        chat.panel.resize(720, 1300);
        chat.panel.show();
        chat.panel.list().follow(true);
        failures += !save(chat.panel, QSize(720, 1300), folder + "/chat.png");
        // The composer with the mention suggestions open above the field.
        QTest::keyClicks(&chat.panel.field(), QStringLiteral("thanks @a"));
        chat.panel.resize(720, 520);
        chat.panel.list().follow(true);
        failures += !save(chat.panel, QSize(720, 520), folder + "/chat-composer.png");
    }
    for (double zoom : {1.0, 1.5}) {
        ZoomedPanel panel(zoom, cardColumns(zoom));
        panel.setObjectName(QStringLiteral("page"));
        // The window grows with the zoom: 560 by 720 becomes 840 by 1080. The columns with their
        // gaps need 521 pixels at zoom 1 and 780 at 1.5, so both fit.
        failures += !save(panel, QSize(int(560 * zoom), int(720 * zoom)), folder + QStringLiteral("/cards-zoom-%1.png").arg(zoom));
    }
    {
        QWidget window;
        window.setObjectName(QStringLiteral("page"));
        auto* column = new QVBoxLayout(&window);
        auto* card = cardOf({"TASK-103", "Draft the release notes", "progress", "", botWith("Cy", "purple"), true});
        column->addWidget(card);
        column->addStretch(1);
        window.resize(420, 260);
        window.show();
        // The menu is placed by a point in the window, so the window is brought up before the menu
        // opens.
        QTest::qWaitForWindowExposed(&window, 10'000);
        auto chosen = showTaskMenu(&window, QPoint(150, 70), true, std::nullopt);
        failures += !save(window, QSize(420, 260), folder + "/menu.png");
        // This point is 20 pixels from the right edge and 10 from the bottom, so a menu growing
        // right and down from it has no room. The text is the reason archiving is refused.
        auto edge = showTaskMenu(&window, QPoint(400, 250), false, QStringLiteral("A watcher cannot be archived; stop it instead"));
        failures += !save(window, QSize(420, 260), folder + "/menu-edge.png");
    }
    for (double zoom : {1.0, 1.5}) {
        // The board's cards stand in a list that scrolls, as on the board.
        auto* scroller = new QScrollArea;
        scroller->setFrameShape(QFrame::NoFrame);
        // Lets the cards grow with the visible area; otherwise they would keep their own preferred
        // size.
        scroller->setWidgetResizable(true);
        scroller->setWidget(cardColumns(zoom));
        auto* board = new ZoomedPanel(zoom, scroller);
        auto* chat = new ZoomedPanel(zoom, conversation());
        SplitPane pane(board, chat);
        pane.setObjectName(QStringLiteral("page"));
        // The window stays 640 by 640 at both zooms. At 1.5 the card columns need 780 pixels, more
        // than the whole window has, so the scrolling shows.
        failures += !save(pane, QSize(640, 640), folder + QStringLiteral("/split-zoom-%1.png").arg(zoom));
    }
    {
        QWidget window;
        window.setObjectName(QStringLiteral("page"));
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(17, 17, 17, 17);
        column->addWidget(new Wordmark(34));
        auto* robots = new QHBoxLayout;
        robots->addWidget(new Avatar(std::nullopt, 26, 8));
        for (const auto& image : botImages()) robots->addWidget(new Avatar(botWith(image.label, image.id), 26, 8));
        robots->addStretch(1);
        column->addLayout(robots);
        auto* big = new QHBoxLayout;
        big->addWidget(new Avatar(std::nullopt, 34, 10));
        big->addWidget(new Avatar(botWith("Velka", "cyan"), 34, 10));
        big->addWidget(new YouAvatar("robot", "", 28));
        // Text that is no data URL gives the drawn figure, as the row above does by its kind. The
        // two after it have a photo, at both sizes.
        big->addWidget(new YouAvatar("photo", "not a picture", 36));
        big->addWidget(new YouAvatar("photo", photoUrl(), 28));
        big->addWidget(new YouAvatar("photo", photoUrl(), 36));
        big->addStretch(1);
        column->addLayout(big);
        column->addStretch(1);
        failures += !save(window, QSize(560, 180), folder + "/avatars.png");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace velka::app::view_pictures

int main(int argc, char** argv) {
    // picturesMain receives run as a callback and calls it with the folder for the pictures.
    return velka::testing::picturesMain(argc, argv, "velka-view-pictures", velka::app::view_pictures::run);
}
