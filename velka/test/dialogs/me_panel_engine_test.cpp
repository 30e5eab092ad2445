// The Me panel over a real engine: velka-server keeps the name and the photo the panel sends,
// the photo as a file in the board's own folder, and gives them back after a restart.
#include "dialogs/me_panel.hpp"

#include "dialogs/dialog_inputs.hpp"

#include "flows/flows_on_engine.hpp"
#include "me_panel_fakes.hpp"
#include "qt_waiting.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace velka::app {
namespace me_panel_engine_test {

namespace fs = std::filesystem;
using testing::EngineBoard;
using testing::FlowsWorld;
using testing::HandTimerState;
using testing::ScriptedPicker;

// Six times 1,048,576 bytes. The first test lines up one file of exactly this size and one a byte
// larger, so both sides of the limit are tried.
constexpr qint64 kSixMiB = 6'291'456;

// The state over the engine with the panel on the board's record once it has loaded.
struct OnEngine {
    explicit OnEngine(EngineBoard& engine) : world(engine) {
        testing::standIns(world.scope, timer, picker);
        EXPECT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
        panel = std::make_unique<MePanel>(meOperations(world.scope), *world.scope.read(meProvider).value);
        panel->resize(450, 160);
        panel->show();
    }
    // The requests about the person sent from `from` on, in order.
    std::vector<std::string> sentOps(std::size_t from) const {
        // `from` counts within what named("board:") gives, other requests included, so it has to
        // come from sentSoFar(), which measures the same list.
        std::vector<std::string> ops;
        const auto all = world.sent->named("board:");
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].op == "board:set-user-photo" || all[i].op == "board:clear-user-photo" || all[i].op == "board:save-me")
                ops.push_back(all[i].op);
        return ops;
    }
    std::size_t sentSoFar() const { return world.sent->named("board:").size(); }
    // The board's own record, read afresh.
    Me boardsRecord() {
        // Asks the board's API directly instead of reading meProvider, so a value held in the
        // state cannot stand in for what the engine keeps. A failed read is reported and gives an
        // empty Me.
        const auto read = testing::outcomeOf(world.api()->board().me());
        EXPECT_TRUE(read.value) << read.failure;
        return read.value ? Me::fromJson(*read.value) : Me{};
    }

    // Members are destroyed in reverse order, so the panel goes first and the world last: the
    // scope that the panel's operations were made from outlives it.
    FlowsWorld world;
    std::shared_ptr<HandTimerState> timer = std::make_shared<HandTimerState>();
    std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();
    std::unique_ptr<MePanel> panel;
};

// Binary mode keeps the bytes from being translated on any platform. A file that cannot be opened
// reads as an empty string.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MePanelOnTheEngine, TheNameAfterThePauseAndASixMiBPhotoAreKeptAndRemovingItDeletesTheFile) {
    EngineBoard engine;
    OnEngine on(engine);
    const fs::path photo = fs::path(engine.dataFolder()) / "user" / "avatar.png";

    // The name goes once the pause is over.
    on.panel->nameField().selectAll();
    QTest::keyClicks(&on.panel->nameField(), "Morgan");
    // Asserted because elapse() does nothing when no save is pending, and the name check below
    // would then fail without saying why.
    ASSERT_TRUE(on.timer->pending);
    EXPECT_EQ(on.timer->ms, 600);
    on.timer->elapse();
    ASSERT_TRUE(testing::settled(on.panel->saving()));
    EXPECT_EQ(on.boardsRecord().name, "Morgan");

    // One byte over the limit is refused on the spot and never read; the limit itself is kept.
    std::size_t from = on.sentSoFar();
    // One answer is handed out per click. The accepted file is filled with 'z' while the refused
    // one has the default 'p', so the bytes compared below can only come from the second.
    on.picker->files = {ScriptedPicker::file("PHOTO.PNG", kSixMiB + 1), ScriptedPicker::file("PHOTO.PNG", kSixMiB, 'z')};
    on.panel->pickButton().click();
    // 6,291,457 bytes is a hair over 6 MiB and rounds to 6, which is why the size and the limit
    // read the same.
    EXPECT_EQ(on.panel->error(), "That picture is 6MB; 6MB is the limit.");
    ASSERT_TRUE(testing::settled(on.panel->saving()));
    EXPECT_TRUE(on.sentOps(from).empty());
    on.panel->pickButton().click();
    ASSERT_TRUE(testing::settled(on.panel->saving()));
    EXPECT_EQ(on.panel->error(), "");
    EXPECT_EQ(on.sentOps(from), (std::vector<std::string>{"board:set-user-photo", "board:save-me"}));
    const auto sentPhoto = on.world.sent->named("board:set-user-photo").back().args[0].get<std::string>();
    EXPECT_EQ(sentPhoto.rfind("data:image/png;base64,", 0), 0u) << "PHOTO.PNG is taken as image/png";
    ASSERT_TRUE(fs::exists(photo)) << engine.errors();
    // The file holds the decoded picture, not the text that was sent: in base64 the same bytes
    // take 8,388,608 characters.
    EXPECT_EQ(fs::file_size(photo), std::uintmax_t(kSixMiB));
    EXPECT_EQ(fileBytes(photo), std::string(std::size_t(kSixMiB), 'z'));
    const Me kept = on.boardsRecord();
    EXPECT_EQ(kept.name, "Morgan");
    EXPECT_EQ(kept.avatar, "photo");
    EXPECT_EQ(kept.photo, sentPhoto);

    // Counted afresh, so the upload's two requests stay out of the next comparison.
    from = on.sentSoFar();
    on.panel->removeButton().click();
    ASSERT_TRUE(testing::settled(on.panel->saving()));
    EXPECT_EQ(on.sentOps(from), (std::vector<std::string>{"board:clear-user-photo", "board:save-me"}));
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_EQ(on.boardsRecord(), (Me{"Morgan", "", ""}));
}

TEST(MePanelOnTheEngine, ARandomRunOfChangesReadsBackTheSameAfterEachRestart) {
    EngineBoard engine;
    // A fixed seed makes a failing run repeatable. The draws are reduced with % because the
    // results of the standard distributions may differ between library implementations.
    std::mt19937 random(20260317);
    // The model of what the board should hold: taken from the board in the first round, then
    // changed beside the panel and carried across the restarts.
    std::optional<Me> expected;
    const char* const names[] = {"Ann", "Bo", "Cy Young", "  Dee  ", "Ann"};
    const char* const files[] = {"a.png", "b.JPG", "c.webp", "d.gif", "e.bmp", "f.jpeg"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            // The inner block destroys the panel and its world before the engine restarts, so each
            // round has to load the record anew.
            OnEngine on(engine);
            if (!expected) expected = on.boardsRecord();
            EXPECT_EQ(on.panel->now(), *expected) << "the record read after the restart";
            for (int step = 0; step < 6; ++step) {
                switch (random() % 3) {
                case 0: {
                    const std::string name = names[random() % std::size(names)];
                    on.panel->nameField().selectAll();
                    QTest::keyClicks(&on.panel->nameField(), QString::fromStdString(name));
                    // Enter saves at once, so the hand-fired timer never has to elapse here.
                    QTest::keyClick(&on.panel->nameField(), Qt::Key_Return);
                    // The model trims as the panel does: "  Dee  " is expected back as "Dee".
                    expected->name = trimmedText(QString::fromStdString(name)).toStdString();
                    break;
                }
                case 1: {
                    const QString file = files[random() % std::size(files)];
                    const qint64 size = 1 + qint64(random() % 2000);
                    const char fill = char('a' + random() % 3);
                    on.picker->files = {ScriptedPicker::file(file, size, fill)};
                    on.panel->pickButton().click();
                    // A name without a picture type, such as "e.bmp", is refused, so the model
                    // keeps the photo it had.
                    if (!pictureType(file).isEmpty()) {
                        expected->avatar = "photo";
                        expected->photo = photoDataUrl(pictureType(file), QByteArray(size, fill));
                    }
                    break;
                }
                case 2:
                    if (expected->avatar == "photo") {
                        on.panel->removeButton().click();
                        expected->avatar.clear();
                        expected->photo.clear();
                    }
                    break;
                }
                // Each step's save is finished before the next change, so the panel and the model
                // are compared at rest.
                ASSERT_TRUE(testing::settled(on.panel->saving()));
                EXPECT_EQ(on.panel->now(), *expected);
            }
            EXPECT_EQ(on.boardsRecord(), *expected) << engine.errors();
        }
        engine.restart();
    }
}

}  // namespace me_panel_engine_test
}  // namespace velka::app
