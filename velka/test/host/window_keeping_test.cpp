// Window keeping with a stand-in window and tray: the close button, the tray icon, quitting,
// the start at login and the door's port file.
#include "host/autostart_io.hpp"
#include "host/background.hpp"
#include "host/background_io.hpp"
#include "host/engine_host_io.hpp"

#include "host/environment_table.hpp"
#include "qt_waiting.hpp"
#include "temp_folder.hpp"

#include <QPromise>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velka::app {
namespace window_keeping_test {

namespace fs = std::filesystem;
using testing::kDeadlineMs;
using testing::readFile;
using testing::TempFolder;

// Everything the keeper did, in order.
using Journal = std::vector<std::string>;

// An account id that is not this test's.
constexpr uid_t kNobody = 65534;

// Writes each call into a journal shared with the tray and the Desk, so a test can check the order
// of steps across all of them. The two switches make managing or destroying the window fail.
class FakeWindow final : public KeptWindow {
public:
    explicit FakeWindow(Journal& journal) : _journal(journal) {}
    void manage(std::function<void()> onClose) override {
        // Throws before anything is stored or written down: an unmanageable window has an empty
        // closeButton and no "manage" in the journal.
        if (unmanageable) throw std::runtime_error("no window manager");
        closeButton = std::move(onClose);
        _journal.push_back("manage");
    }
    void show() override { _journal.push_back("show"); }
    void focus() override { _journal.push_back("focus"); }
    void hide() override { _journal.push_back("hide"); }
    void minimise() override { _journal.push_back("minimise"); }
    void allowClose() override { _journal.push_back("allowClose"); }
    void destroy() override {
        // Written down before the throw, so the journal shows the attempt even when the window
        // will not go.
        _journal.push_back("destroy");
        if (indestructible) throw std::runtime_error("the window would not go");
    }

    bool unmanageable = false;
    bool indestructible = false;
    // Calling this is the person pressing the close button. It is empty until manage() has
    // succeeded, so prepareWindow has to run first.
    std::function<void()> closeButton;

private:
    Journal& _journal;
};

class FakeTrayIcon final : public TrayIcon {
public:
    explicit FakeTrayIcon(Journal& journal) : _journal(journal) {}
    // Shows when the keeper lets go of the icon, which is a step apart from hiding it. The journal
    // has to outlive the icon for this.
    ~FakeTrayIcon() override { _journal.push_back("tray disposed"); }
    void hide() override { _journal.push_back("tray hidden"); }

private:
    Journal& _journal;
};

class FakeTray final : public Tray {
public:
    explicit FakeTray(Journal& journal) : _journal(journal) {}
    // Null stands for a desktop without a tray; then nothing is written down and the actions stay
    // as they were.
    std::unique_ptr<TrayIcon> show(const std::string& tooltip, TrayActions given) override {
        if (!available) return nullptr;
        _journal.push_back("tray shown: " + tooltip);
        actions = std::move(given);
        return std::make_unique<FakeTrayIcon>(_journal);
    }

    bool available = true;
    // Kept here and not in the icon, so a test can call quit() although that very call disposes of
    // the icon.
    TrayActions actions;

private:
    Journal& _journal;
};

// A keeper over fakes, with a data folder of its own and no saved choice unless one is saved.
struct Desk {
    // The autostart entry lies inside the temporary folder, so registering it never touches the
    // login of whoever runs the tests.
    explicit Desk(const TempFolder& folder, const std::string& name = "desk")
        : engine(DataFolderSources{.arguments = {"--data", folder / name}}),
          autostart(folder / "config/autostart/velka.desktop", "/opt/velka/velka"),
          window(journal),
          tray(journal) {}

    // The seams point into this Desk and capture it, so the Desk has to stay where it is and
    // outlive the keeper; the tests declare it first for that reason. The port file is named by
    // the data folder, so two keepers of one Desk share a door's place and must not overlap.
    std::unique_ptr<Keeper> keeper(const TempFolder& folder, std::chrono::milliseconds quitWithin = std::chrono::seconds(3)) {
        return std::make_unique<Keeper>(KeeperSeams{
            .window = &window,
            .tray = &tray,
            .autostart = &autostart,
            .portFile = portFilePath(folder.str(), engine.dataDirectory()),
            .stopWorker =
                [this] {
                    // The future handed back is finished already, unless workerHangs is set: then
                    // it has started and never finishes, and only quitWithin can bring the quit to
                    // its end.
                    journal.push_back("stop worker");
                    stopping.start();
                    if (!workerHangs) stopping.finish();
                    return stopping.future();
                },
            .endProcess =
                [this](int code) {
                    // Records the code and returns, where a real end would not. The first thing a
                    // test can wait for after a quit is therefore `ended` having a value.
                    journal.push_back("end " + std::to_string(code));
                    ended = code;
                },
            .debug = [this](const std::string& line) { debug.push_back(line); },
            .quitWithin = quitWithin});
    }

    // Only saves the choice. A keeper learns of it in its next prepareWindow, so this has to come
    // before that call.
    void becomeBotClient() {
        engine.saveChoice({.mode = BoardMode::member, .address = "wss://cloud.example/api/workers", .worker = true,
                           .token = "machine-1"});
    }

    bool has(const std::string& entry) const { return std::find(journal.begin(), journal.end(), entry) != journal.end(); }

    // Declared before the window and the tray because both take a reference to it: members are
    // built in this order and destroyed in the reverse one, so the journal is there for their
    // whole life.
    Journal journal;
    std::vector<std::string> debug;
    std::optional<int> ended;
    // A stop that never settles: the worker's start is held at a board's door.
    bool workerHangs = false;
    // Destroying an unfinished promise cancels its future. The keeper is gone by then, so in the
    // hanging case it never sees the worker's stop settle.
    QPromise<void> stopping;
    EngineHost engine;
    Autostart autostart;
    FakeWindow window;
    FakeTray tray;
};

// A worker that is to be kept must survive the close button: the window hides where a tray icon
// can bring it back, and is only minimised where there is none. When nothing is kept, closing is
// quitting, and that begins with stopping the worker.
TEST(WindowKeeping, TheCloseButtonHidesMinimisesOrQuitsByWhatIsKept) {
    const struct {
        const char* name;
        bool keeping;
        bool trayAvailable;
        const char* expected;
    } cases[] = {
        {"kept with a tray icon", true, true, "hide"},
        {"kept without a tray icon", true, false, "minimise"},
        {"not kept", false, true, "stop worker"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        Desk desk(folder);
        desk.tray.available = c.trayAvailable;
        auto keeper = desk.keeper(folder);
        // This hands the window its close callback, without which closeButton below would be
        // empty.
        keeper->prepareWindow({}, desk.engine);
        ASSERT_TRUE(keeper->managed()) << c.name;
        if (c.keeping) keeper->keepWorkingInBackground(true, "cloud.example");
        // An available tray is not enough: the icon is there only while work is kept, so the third
        // case has none.
        EXPECT_EQ(keeper->hasTrayIcon(), c.keeping && c.trayAvailable) << c.name;
        // Drops what preparing wrote, so the first entry left is the first thing the close button
        // caused.
        desk.journal.clear();
        desk.window.closeButton();
        ASSERT_FALSE(desk.journal.empty()) << c.name;
        // Only the first entry is compared, because a quit goes on to write the later steps.
        EXPECT_EQ(desk.journal.front(), c.expected) << c.name;
        if (c.keeping) {
            EXPECT_FALSE(desk.ended) << c.name;
        } else {
            // The quit need not be over when the close button returns, so the event loop runs
            // until the end is recorded.
            EXPECT_TRUE(QTest::qWaitFor([&desk] { return desk.ended.has_value(); }, kDeadlineMs)) << c.name;
            EXPECT_EQ(desk.ended, 0) << c.name;
        }
    }
}

TEST(WindowKeeping, QuitFromTheTrayEndsTheProcessEvenWhenTheWindowWillNotGo) {
    TempFolder folder;
    Desk desk(folder);
    desk.window.indestructible = true;
    auto keeper = desk.keeper(folder);
    keeper->prepareWindow({}, desk.engine);
    keeper->keepWorkingInBackground(true, "cloud.example");
    EXPECT_TRUE(desk.has("tray shown: velka — working for cloud.example"));
    EXPECT_TRUE(keeper->doorOpen());
    // Checked while the door is open, so that its absence after the quit means something.
    EXPECT_TRUE(fs::exists(portFilePath(folder.str(), desk.engine.dataDirectory())));
    desk.journal.clear();

    // The menu's own action, as the keeper gave it to the tray.
    desk.tray.actions.quit();
    EXPECT_TRUE(QTest::qWaitFor([&desk] { return desk.ended.has_value(); }, kDeadlineMs));
    EXPECT_EQ(desk.ended, 0);
    // The order is the rule here: the worker is asked to stop first, the icon is hidden before it
    // is released, closing is allowed before the window is destroyed, and the process ends last.
    // "destroy" is listed although it threw, and "end 0" still follows it.
    EXPECT_EQ(desk.journal,
              (Journal{"stop worker", "tray hidden", "tray disposed", "allowClose", "destroy", "end 0"}));
    EXPECT_FALSE(keeper->hasTrayIcon());
    EXPECT_FALSE(keeper->doorOpen());
    EXPECT_FALSE(fs::exists(portFilePath(folder.str(), desk.engine.dataDirectory())));
    // The failure goes to the debug line with its own words after "velka: " and does not change
    // the exit code.
    EXPECT_EQ(desk.debug, (std::vector<std::string>{"velka: the window would not go"}));
}

// The worker's stop waits behind a start that a board keeps at its door: the limit counts from
// the quit, and what quitting takes down goes all the same.
TEST(WindowKeeping, QuittingEndsTheProcessInTimeWhileTheWorkerNeverStops) {
    // Once with a managed window and once without, since the quit takes different steps for each
    // and has to end in time on both.
    for (const bool unmanageable : {false, true}) {
        TempFolder folder;
        Desk desk(folder);
        desk.workerHangs = true;
        desk.window.unmanageable = unmanageable;
        // 200 ms stands in for the usual 3 seconds. The worker's future never finishes here, so a
        // quit that waited for it without a limit would run into kDeadlineMs and fail the test.
        auto keeper = desk.keeper(folder, std::chrono::milliseconds(200));
        keeper->prepareWindow({}, desk.engine);
        keeper->keepWorkingInBackground(true, "cloud.example");
        // A window that cannot be managed does not stop the keeper from keeping: the door and the
        // tray icon are there in both rounds.
        ASSERT_TRUE(keeper->doorOpen());
        desk.journal.clear();

        desk.tray.actions.quit();
        EXPECT_TRUE(QTest::qWaitFor([&desk] { return desk.ended.has_value(); }, kDeadlineMs)) << unmanageable;
        EXPECT_EQ(desk.ended, 0);
        // A window that was never managed is neither allowed to close nor destroyed; the tray icon
        // goes either way.
        const Journal expected = unmanageable ? Journal{"stop worker", "tray hidden", "tray disposed", "end 0"}
                                              : Journal{"stop worker", "tray hidden", "tray disposed", "allowClose",
                                                        "destroy", "end 0"};
        EXPECT_EQ(desk.journal, expected) << unmanageable;
        EXPECT_FALSE(keeper->doorOpen());
        EXPECT_FALSE(fs::exists(portFilePath(folder.str(), desk.engine.dataDirectory())));
    }
}

TEST(WindowKeeping, AnUnmanageableWindowQuitsAtOnceAndIsNeverShown) {
    TempFolder folder;
    Desk desk(folder);
    desk.window.unmanageable = true;
    auto keeper = desk.keeper(folder);
    // Off a bot client "--background" would show the window, as the table in the next test has it.
    // Here managing fails first, so "show" must not appear.
    keeper->prepareWindow({"--background"}, desk.engine);
    EXPECT_FALSE(keeper->managed());
    // The exception's own text is put after the fixed part, and the failure does not leave
    // prepareWindow.
    EXPECT_EQ(desk.debug, (std::vector<std::string>{"velka: the window cannot be managed here: no window manager"}));
    EXPECT_FALSE(desk.has("show"));
    keeper->quitApp();
    EXPECT_TRUE(QTest::qWaitFor([&desk] { return desk.ended.has_value(); }, kDeadlineMs));
    EXPECT_EQ(desk.ended, 0);
    EXPECT_FALSE(desk.has("destroy"));
}

// A background start off a bot client has nothing to keep, so the window is shown and the program
// is not left running unseen. On a bot client the saved choice alone turns keeping on, with or
// without the argument, and the window stays as it is.
TEST(WindowKeeping, PreparingTheWindowShowsItInTheBackgroundOnlyOffABotClient) {
    const struct {
        bool botClient;
        std::vector<std::string> arguments;
        bool shown;
        bool keeping;
    } cases[] = {
        {false, {"--background"}, true, false},
        {false, {}, false, false},
        {true, {"--background"}, false, true},
        {true, {}, false, true},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        Desk desk(folder);
        // Has to be saved before prepareWindow, which reads the choice.
        if (c.botClient) desk.becomeBotClient();
        auto keeper = desk.keeper(folder);
        keeper->prepareWindow(c.arguments, desk.engine);
        EXPECT_EQ(desk.has("show"), c.shown) << c.botClient << c.arguments.size();
        EXPECT_EQ(keeper->keeping(), c.keeping);
        // The door goes with keeping: a copy that keeps nothing opens none.
        EXPECT_EQ(keeper->doorOpen(), c.keeping);
        EXPECT_EQ(desk.has("tray shown: velka — working for cloud.example"), c.botClient);
        EXPECT_FALSE(desk.ended);
    }
}

TEST(WindowKeeping, BecomingABotClientRegistersTheStartAtLoginWhichALaterStartDoesNotRegisterAgain) {
    TempFolder folder;
    Desk desk(folder);
    {
        // Each block is one run of the program: its keeper is gone before the next begins, while
        // the data folder and the autostart entry stay.
        auto keeper = desk.keeper(folder);
        keeper->prepareWindow({}, desk.engine);
        keeper->keepWorkingInBackground(true, "cloud.example");
        EXPECT_TRUE(desk.autostart.autostartRegistered());
        const std::string entry = readFile(desk.autostart.entryPath());
        // Searched with the newlines around it, so the whole Exec line has to match and not just a
        // part of it.
        EXPECT_NE(entry.find("\nExec=\"/opt/velka/velka\" --background\n"), std::string::npos) << entry;
        EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
        // Saved for the next block, whose prepareWindow then keeps working without being told to.
        desk.becomeBotClient();
    }
    // The person removed the start at login since: the next start leaves it removed.
    desk.autostart.removeAutostart();
    {
        auto keeper = desk.keeper(folder);
        keeper->prepareWindow({"--background"}, desk.engine);
        EXPECT_TRUE(keeper->keeping());
        // Keeping comes back with the saved choice, but an entry that was removed is left alone:
        // only the explicit call below registers it anew.
        EXPECT_FALSE(desk.autostart.autostartRegistered());
        // Becoming a bot client again registers it again.
        keeper->keepWorkingInBackground(true, "cloud.example");
        EXPECT_TRUE(desk.autostart.autostartRegistered());
    }
    // One that is there is written again with this program's run command.
    Autostart moved(desk.autostart.entryPath(), "/elsewhere/velka");
    {
        // A keeper with fewer seams: no tray and no worker to stop. Its autostart shares the entry
        // file with the Desk's but names another program path, as after the program was moved.
        auto keeper = std::make_unique<Keeper>(KeeperSeams{.window = &desk.window,
                                                           .autostart = &moved,
                                                           .portFile = folder / "moved.port",
                                                           .endProcess = [](int) {},
                                                           .debug = [](const std::string&) {}});
        keeper->prepareWindow({}, desk.engine);
        // The entry was there, so preparing the window rewrote it with the new path; a removed
        // one, as in the block before, is not brought back.
        EXPECT_NE(readFile(moved.entryPath()).find("\nExec=\"/elsewhere/velka\" --background\n"), std::string::npos);
        // Ending the work removes it, the tray icon and the door.
        keeper->keepWorkingInBackground(false);
        EXPECT_FALSE(moved.autostartRegistered());
        EXPECT_FALSE(keeper->doorOpen());
        EXPECT_FALSE(fs::exists(folder / "moved.port"));
    }
    // Removing what is not registered is no failure.
    EXPECT_NO_THROW(moved.removeAutostart());
}

// The path is escaped twice, once for the quoted argument and once for the entry's string value. A
// quote becomes \" and then \\", and a single backslash becomes two and then four. A percent sign
// is doubled, because alone it would start a field code. The raw strings show the characters just
// as they stand in the entry.
TEST(StartAtLogin, TheRunCommandQuotesThePathAsDesktopEntriesWant) {
    const struct {
        std::string path;
        std::string command;
    } cases[] = {
        {"/usr/bin/velka", R"("/usr/bin/velka" --background)"},
        {"/opt/my apps/velka", R"("/opt/my apps/velka" --background)"},
        {"/o/a\"b", R"("/o/a\\"b" --background)"},
        {"/o/$x`y", R"("/o/\\$x\\`y" --background)"},
        {"/o/a\\b", R"("/o/a\\\\b" --background)"},
        {"/o/100%", R"("/o/100%%" --background)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Autostart::desktopRunCommand(c.path), c.command) << c.path;
    // A newline would end the Exec line in the middle of the path, so such a path is refused
    // instead of escaped.
    EXPECT_THROW(Autostart::desktopRunCommand("/o/a\nb"), std::invalid_argument);

    const auto xdg = Autostart::forProcess(testing::environmentOf({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}}), "/bin/velka");
    EXPECT_EQ(xdg.entryPath(), "/x/cfg/autostart/velka.desktop");
    // Here the entry's folder is .config under HOME.
    const auto home = Autostart::forProcess(testing::environmentOf({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}), "/bin/velka");
    EXPECT_EQ(home.entryPath(), "/h/.config/autostart/velka.desktop");
}

// Copies find each other only through this name, so a change to the hash or to its spelling would
// make a new copy miss the door of one already running. The hexadecimal digits are lower case and
// not padded: 0x0076912C gives "76912c", six digits and not eight.
TEST(SingleInstanceDoor, ThePortFileIsNamedByTheFnvHashOfTheDataFolder) {
    const struct {
        std::string bytes;
        std::uint32_t hash;
        std::string hex;
    } cases[] = {
        {"", 0x811C9DC5u, "811c9dc5"},
        {"a", 0xE40C292Cu, "e40c292c"},
        {"foobar", 0xBF9CF968u, "bf9cf968"},
        {"cfx", 0x0076912Cu, "76912c"},
        {"/home/ada/.local/share/velka/board", 0xA63D3895u, "a63d3895"},
        {"/home/zoë/board", 0xE2D0EFECu, "e2d0efec"},
    };
    for (const auto& c : cases) {
        // The hash runs over bytes, not letters, so the "ë" in the last path counts with each byte
        // of its encoding.
        EXPECT_EQ(fnv1a(c.bytes), c.hash) << c.bytes;
        EXPECT_EQ(portFilePath("/run/user/1000", c.bytes), "/run/user/1000/velka-window-" + c.hex + ".port");
    }
}

TEST(SingleInstanceDoor, ItsFolderIsTheRuntimeFolderOrAPrivateOneInTheTemporaryFolder) {
    TempFolder folder;
    EXPECT_EQ(doorFolder(testing::environmentOf({{"XDG_RUNTIME_DIR", folder.str()}})), folder.str());
    // A relative path is not taken as the runtime folder, so this falls back to the folder in the
    // temporary one.
    const std::string own = doorFolder(testing::environmentOf({{"XDG_RUNTIME_DIR", "relative"}}));
    // Only the read, write and execute bits are compared: all three for the owner, none for the
    // group or others.
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The live door stays open through the refusals, and two of the refused files lead to it. Those
// knocks would succeed if the file itself were not checked first.
TEST(SingleInstanceDoor, AKnockIsAnsweredOnlyThroughATrustedPortFileOfALiveDoor) {
    TempFolder folder;
    int shown = 0;
    auto door = Door::open(folder / "door.port", [&shown] { ++shown; });
    // The port file is complete as soon as open() returns; no event loop has run yet.
    EXPECT_EQ(readFile(folder / "door.port"), std::to_string(door->port()));

    // The knock waits on this thread while the door answers on the same one: the door's
    // answer needs the loop, so the knock runs from a thread of its own.
    const auto knockFrom = [](std::string portFile) {
        // -1 while the knock is running, then 0 for refused or 1 for answered. It is atomic
        // because the knocker's thread writes it while this one reads it.
        std::atomic<int> answered{-1};
        std::thread knocker([&answered, portFile] { answered = knock(portFile) ? 1 : 0; });
        // Joined either way: a knock ends within its own time limits.
        (void)QTest::qWaitFor([&answered] { return answered.load() >= 0; }, kDeadlineMs);
        // The thread writes to a local of this function, so it has to end before the function
        // returns; a thread still joinable when destroyed would also end the whole program.
        knocker.join();
        return answered.load() == 1;
    };
    EXPECT_TRUE(knockFrom(folder / "door.port"));
    // Waited for separately, so the test does not depend on the window being shown before the
    // knocker has its answer.
    EXPECT_TRUE(QTest::qWaitFor([&shown] { return shown == 1; }, kDeadlineMs));

    // A link to the live door's file is not trusted; nor is text that is not a port.
    fs::create_symlink(folder / "door.port", folder / "link.port");
    testing::writeFile(folder / "words.port", "eighty");
    // A number, but above 65535, the highest port there is.
    testing::writeFile(folder / "far.port", "70000");
    // "missing.port" is never made: a file that is not there is an ordinary refusal and throws
    // nothing.
    for (const char* name : {"link.port", "words.port", "far.port", "missing.port"})
        EXPECT_FALSE(knockFrom(folder / name)) << name;
    // Nor is a file of another account's, naming the live door.
    testing::writeFile(folder / "theirs.port", std::to_string(door->port()));
    // Giving a file away usually takes root's rights. Without them this part is skipped and the
    // rest of the test goes on.
    if (::chown((folder / "theirs.port").c_str(), kNobody, kNobody) == 0) {
        EXPECT_FALSE(knockFrom(folder / "theirs.port"));
    }
    // Still the one from the first knock: no refused file reached the door.
    EXPECT_EQ(shown, 1);

    // A stale file names a port where nobody listens any more.
    const std::string stale = folder / "door.port";
    // Read before the door closes, because closing removes the file.
    const std::string left = readFile(stale);
    door.reset();
    EXPECT_FALSE(fs::exists(stale));
    // Puts back what a copy that ended without cleaning up would leave. The file is this account's
    // own and holds a proper port, so it is the connection that fails now.
    testing::writeFile(stale, left);
    EXPECT_FALSE(knockFrom(stale));
}

}  // namespace window_keeping_test
}  // namespace velka::app
