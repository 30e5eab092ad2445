// The person's details: which picked files become the photo, the name saved after a pause or
// at once, the order of the requests a change sends, a save the board refuses, and the "Me"
// dialog's answer on Close and on Escape.
#include "dialogs/me_panel.hpp"

#include "openers/openers.hpp"
#include "state/board_state.hpp"
#include "state/state_over_board.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "dialog_window.hpp"
#include "me_panel_fakes.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace me_panel_test {

using testing::DialogWindow;
using testing::HandTimerState;
using testing::ScriptedPicker;

// 6 × 1,048,576 bytes. It is the limit given to pictureRefusal and MeForm here, and the one the
// panel is expected to hand to its picker.
constexpr qint64 kSixMiB = 6'291'456;

TEST(MePicture, TheTypeFollowsTheExtensionInLowerCaseAndOnlyPicturesWithinSixMiBAreTaken) {
    const QString notAPicture = QStringLiteral("That is not a picture the board can draw \u2014 PNG, JPEG, WebP or GIF.");
    // The type is expected from the name alone, so a PNG that is too large still has its type.
    // Only the last extension counts, which rules out "me.png.txt", and "png" has no extension at
    // all. An empty refusal means the file is taken.
    struct Case {
        QString name;
        qint64 size;
        QString type;
        std::optional<QString> refusal;
    } cases[] = {
        {"PHOTO.PNG", 10, "image/png", std::nullopt},
        {"me.jpg", 10, "image/jpeg", std::nullopt},
        {"me.JPEG", 10, "image/jpeg", std::nullopt},
        {"me.webp", 10, "image/webp", std::nullopt},
        {"me.gif", 10, "image/gif", std::nullopt},
        {"me.png", kSixMiB, "image/png", std::nullopt},
        // One byte over is refused, its size rounded to whole MiB.
        {"me.png", kSixMiB + 1, "image/png", QStringLiteral("That picture is 6MB; 6MB is the limit.")},
        {"me.png", qint64(7.4 * 1024 * 1024), "image/png", QStringLiteral("That picture is 7MB; 6MB is the limit.")},
        {"me.png", qint64(7.5 * 1024 * 1024), "image/png", QStringLiteral("That picture is 8MB; 6MB is the limit.")},
        // The type is decided before the size.
        {"me.bmp", kSixMiB * 2, "", notAPicture},
        {"me.svg", 10, "", notAPicture},
        {"png", 10, "", notAPicture},
        {"me.png.txt", 10, "", notAPicture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " " + std::to_string(c.size));
        EXPECT_EQ(pictureType(c.name), c.type);
        // The picture is passed without bytes: the refusal rests on the stated size. That matters
        // because a picker leaves the bytes out when a file is larger than it was asked to read.
        EXPECT_EQ(pictureRefusal(PickedPicture{c.name, {}, c.size}, kSixMiB), c.refusal);
    }
    // Base64 works in groups of three bytes: "abc" gives "YWJj", and the single "d" left over
    // gives "ZA==" with its padding.
    EXPECT_EQ(photoDataUrl("image/png", QByteArray("abcd")), "data:image/png;base64,YWJjZA==");
}

// A panel over a board written for the test, its timer and picker driven by the test.
struct Panel : testing::StateOverFakeBoard {
    // The record shown is the one passed in, not one read from the board. With a board, the
    // constructor waits until its API is there, so that a test's first save has somewhere to go.
    // Photos are accepted unless a test sets another answer.
    explicit Panel(Me me = {"Ann", "", ""}, bool withBoard = true) : StateOverFakeBoard(withBoard) {
        testing::standIns(scope, timer, picker);
        board->answerWith("board:set-user-photo", true);
        if (withBoard) EXPECT_TRUE(waitFor([&] { return scope.read(boardApiProvider) != nullptr; }));
        panel = std::make_unique<MePanel>(meOperations(scope), std::move(me),
                                          [this](const Me& saved) { changed.push_back(saved); });
        panel->resize(450, 160);
        panel->show();
    }
    // The requests about the person, in the order they went out.
    std::vector<std::string> meRequests(std::size_t from = 0) const {
        // `from` is an index into everything the board was sent, not into the filtered list, so a
        // caller takes it from board->sent().size().
        std::vector<std::string> ops;
        const auto all = board->sent();
        for (std::size_t i = from; i < all.size(); ++i)
            if (const auto& op = all[i].op; op == "board:set-user-photo" || op == "board:clear-user-photo" || op == "board:save-me")
                ops.push_back(op);
        return ops;
    }
    // Works on the panel made here, so it cannot be used after a test has reset `panel` to open
    // the dialog instead.
    bool settledSaves() { return testing::settled(panel->saving()); }
    void type(const QString& keys) { QTest::keyClicks(&panel->nameField(), keys); }

    // The timer's state is shared with the HandTimer the panel is given, which lets the test see
    // and fire the wait from outside. `panel` is declared last and so destroyed first, while the
    // `changed` list its callback writes to still exists.
    std::shared_ptr<HandTimerState> timer = std::make_shared<HandTimerState>();
    std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();
    std::vector<Me> changed;
    std::unique_ptr<MePanel> panel;
};

TEST(MePanel, TheNameIsSavedSixHundredMillisecondsAfterTheLastKeystrokeNeverBlankOrUnchanged) {
    Panel p;
    p.type("Bo");
    EXPECT_TRUE(p.timer->pending);
    EXPECT_EQ(p.timer->ms, 600);
    // Typing "Bo" took two keystrokes, so the count is noted here and compared after exactly one
    // more.
    const int waits = p.timer->starts;
    p.type("b");
    EXPECT_EQ(p.timer->starts, waits + 1) << "typing on starts the wait again";
    EXPECT_TRUE(p.sent("board:save-me").empty()) << "nothing before the pause is over";
    // The field holds "AnnBob": replace it with the new name, then let the pause run out.
    p.panel->nameField().selectAll();
    p.type("  Bob ");
    // Nothing but this call ends the pause, so the test depends on no real time. The save sends
    // "Bob", the typed "  Bob " without its blanks.
    p.timer->elapse();
    ASSERT_TRUE(p.settledSaves());
    // The request carries the name and the avatar kind but no photo, which travels in a request of
    // its own.
    EXPECT_EQ(p.sent("board:save-me"), (std::vector<Json>{Json::array({Json{{"name", "Bob"}, {"avatar", ""}}})}));
    ASSERT_EQ(p.changed.size(), 1u);
    EXPECT_EQ(p.changed.back(), (Me{"Bob", "", ""}));

    // Blanks and the saved name are never sent, by the pause or by Enter.
    p.panel->nameField().selectAll();
    p.type("   ");
    EXPECT_FALSE(p.timer->pending);
    QTest::keyClick(&p.panel->nameField(), Qt::Key_Return);
    p.panel->nameField().selectAll();
    // On the way the field holds "B" and "Bo", which differ from the saved name. The wait must
    // therefore be gone again once the field reads "Bob".
    p.type("Bob");
    EXPECT_FALSE(p.timer->pending);
    QTest::keyClick(&p.panel->nameField(), Qt::Key_Return);
    ASSERT_TRUE(p.settledSaves());
    EXPECT_EQ(p.sent("board:save-me").size(), 1u);

    // Enter saves at once and the pending wait goes.
    p.type("by");
    EXPECT_TRUE(p.timer->pending);
    QTest::keyClick(&p.panel->nameField(), Qt::Key_Return);
    EXPECT_FALSE(p.timer->pending);
    ASSERT_TRUE(p.settledSaves());
    ASSERT_EQ(p.sent("board:save-me").size(), 2u);
    EXPECT_EQ(p.sent("board:save-me").back()[0]["name"], "Bobby");
}

TEST(MePanel, APhotoIsSentOnlyWhenItChangesAndRemovingItClearsItBeforeTheSave) {
    Panel p;
    EXPECT_EQ(p.panel->pickButton().text(), "Upload");
    EXPECT_TRUE(p.panel->removeButton().isHidden());
    EXPECT_EQ(p.panel->avatarTile().toolTip(), "Upload a photo");

    p.picker->files = {ScriptedPicker::file("PHOTO.PNG", 40, 'a')};
    p.panel->pickButton().click();
    ASSERT_TRUE(p.settledSaves());
    // The limit is passed on to the picker as the most it may read, so a file over it arrives with
    // its size but without its bytes.
    EXPECT_EQ(p.picker->asksToRead, kSixMiB) << "a larger file is never read";
    const std::string first = "data:image/png;base64," + QByteArray(40, 'a').toBase64().toStdString();
    EXPECT_EQ(p.meRequests(), (std::vector<std::string>{"board:set-user-photo", "board:save-me"}));
    EXPECT_EQ(p.sent("board:set-user-photo").back(), Json::array({first}));
    // The avatar is the word "photo", a mark that there is one. The picture itself went out in the
    // request before.
    EXPECT_EQ(p.sent("board:save-me").back(), Json::array({Json{{"name", "Ann"}, {"avatar", "photo"}}}));
    EXPECT_EQ(p.panel->pickButton().text(), "Change");
    EXPECT_FALSE(p.panel->removeButton().isHidden());
    EXPECT_EQ(p.panel->avatarTile().toolTip(), "Change photo");

    // A new photo goes out; the same one again only saves the details.
    p.picker->files = {ScriptedPicker::file("next.gif", 40, 'b'), ScriptedPicker::file("again.gif", 40, 'b')};
    // The tile opens the picker just as the button does, so one file is taken through each.
    p.panel->avatarTile().click();
    ASSERT_TRUE(p.settledSaves());
    p.panel->pickButton().click();
    ASSERT_TRUE(p.settledSaves());
    EXPECT_EQ(p.meRequests(), (std::vector<std::string>{"board:set-user-photo", "board:save-me", "board:set-user-photo",
                                                        "board:save-me", "board:save-me"}));

    // Noted before the click, so that only the removal's own requests are compared.
    const std::size_t before = p.board->sent().size();
    p.panel->removeButton().click();
    ASSERT_TRUE(p.settledSaves());
    EXPECT_EQ(p.meRequests(before), (std::vector<std::string>{"board:clear-user-photo", "board:save-me"}));
    EXPECT_EQ(p.sent("board:save-me").back(), Json::array({Json{{"name", "Ann"}, {"avatar", ""}}}));
    EXPECT_EQ(p.panel->pickButton().text(), "Upload");
    EXPECT_TRUE(p.panel->removeButton().isHidden());
    EXPECT_EQ(p.changed.back(), (Me{"Ann", "", ""}));
}

TEST(MePanel, RefusedFilesAreToldAndSendNothingUntilAPictureIsAccepted) {
    Panel p;
    // The line's resting text is kept to check that it comes back once a picture is accepted.
    const QString kept = p.panel->messageLine().text();
    // One answer for each of the four clicks: refused for its type, refused for its size, nothing
    // chosen, and a file of exactly the limit, which is accepted.
    p.picker->files = {ScriptedPicker::file("notes.txt", 10), ScriptedPicker::file("big.webp", kSixMiB + 1),
                       std::nullopt, ScriptedPicker::file("ok.webp", kSixMiB)};
    p.panel->pickButton().click();
    EXPECT_EQ(p.panel->error(), QStringLiteral("That is not a picture the board can draw \u2014 PNG, JPEG, WebP or GIF."));
    EXPECT_EQ(p.panel->messageLine().text(), p.panel->error());
    p.panel->pickButton().click();
    EXPECT_EQ(p.panel->error(), "That picture is 6MB; 6MB is the limit.");
    // Nothing chosen: nothing changes.
    p.panel->pickButton().click();
    EXPECT_EQ(p.panel->error(), "That picture is 6MB; 6MB is the limit.");
    // The saves are settled first, so a request still on its way could not slip past the check
    // that nothing was sent.
    ASSERT_TRUE(p.settledSaves());
    EXPECT_TRUE(p.meRequests().empty());
    p.panel->pickButton().click();
    EXPECT_EQ(p.panel->error(), "");
    EXPECT_EQ(p.panel->messageLine().text(), kept);
    ASSERT_TRUE(p.settledSaves());
    EXPECT_EQ(p.meRequests(), (std::vector<std::string>{"board:set-user-photo", "board:save-me"}));
}

TEST(MePanel, APhotoTheBoardWillNotKeepSavesThePlainTile) {
    Panel p;
    // Replaces the `true` set up by Panel. A `false` is an answer and not a failure, so the save
    // goes on to the details, but with an empty avatar.
    p.board->answerWith("board:set-user-photo", false);
    p.picker->files = {ScriptedPicker::file("me.jpg", 12)};
    p.panel->pickButton().click();
    ASSERT_TRUE(p.settledSaves());
    EXPECT_EQ(p.sent("board:save-me").back(), Json::array({Json{{"name", "Ann"}, {"avatar", ""}}}));
    // The panel shows what it was given until the board's record comes back.
    EXPECT_EQ(p.panel->now().avatar, "photo");
    EXPECT_EQ(p.panel->error(), "");
}

TEST(MePanel, ASaveThatFailsIsToldStopsItsRequestsAndCanBeTriedAgain) {
    Panel p;
    testing::FakeAnswer failure;
    failure.kind = testing::FakeAnswer::Kind::failure;
    // The "Bad state: " in front is not shown to the person; the checks below expect only the
    // words after it.
    failure.failure = "Bad state: the photo could not be written";
    p.board->answer("board:set-user-photo", failure);
    p.picker->files = {ScriptedPicker::file("me.png", 12)};
    p.panel->pickButton().click();
    ASSERT_TRUE(p.settledSaves());
    EXPECT_EQ(p.meRequests(), (std::vector<std::string>{"board:set-user-photo"})) << "the save ends at the failure";
    EXPECT_EQ(p.panel->error(), "the photo could not be written");
    EXPECT_EQ(p.panel->messageLine().text(), "the photo could not be written");
    // The callback hears only of saves that went through, so the failed one leaves the list empty.
    EXPECT_TRUE(p.changed.empty());
    // The panel shows the record the board still holds, so the same name can be sent again.
    EXPECT_EQ(p.panel->now(), (Me{"Ann", "", ""}));
    EXPECT_EQ(p.panel->pickButton().text(), "Upload");

    p.board->answer("board:save-me", failure);
    // Added to "Ann", this makes "Anne", a name that differs from the saved one, so Enter has
    // something to send.
    p.type("e");
    EXPECT_EQ(p.panel->error(), "") << "a keystroke clears the error";
    QTest::keyClick(&p.panel->nameField(), Qt::Key_Return);
    ASSERT_TRUE(p.settledSaves());
    EXPECT_EQ(p.panel->error(), "the photo could not be written");
    EXPECT_EQ(p.panel->now().name, "Ann");
    // After the second failure the field still holds "Anne" while the record is back at "Ann", so
    // a plain Enter sends it again. The answer is an empty object, so the name reported afterwards
    // is the one sent and not one read from the answer.
    p.board->answerWith("board:save-me", Json::object());
    QTest::keyClick(&p.panel->nameField(), Qt::Key_Return);
    ASSERT_TRUE(p.settledSaves());
    EXPECT_EQ(p.panel->now().name, "Anne");
    ASSERT_EQ(p.changed.size(), 1u);
    EXPECT_EQ(p.changed.back().name, "Anne");
}

TEST(MePanel, WithoutABoardNothingIsSentButTheRecordIsShownAndReported) {
    // With no board the save still settles and the callback still runs, so the panel keeps working
    // on the record it holds.
    Panel p(Me{"Ann", "", ""}, false);
    p.picker->files = {ScriptedPicker::file("me.png", 12)};
    p.panel->pickButton().click();
    ASSERT_TRUE(p.settledSaves());
    EXPECT_TRUE(p.board->sent().empty());
    ASSERT_EQ(p.changed.size(), 1u);
    EXPECT_EQ(p.changed.back().avatar, "photo");
    EXPECT_EQ(p.panel->pickButton().text(), "Change");
}

TEST(MePanel, ANewRecordReplacesTheFieldOnlyWhereThePersonHasNotTypedIt) {
    Panel p;
    p.panel->setMe(Me{"Cy", "", ""});
    EXPECT_EQ(p.panel->nameField().text(), "Cy");
    EXPECT_EQ(p.panel->now().name, "Cy");
    p.panel->nameField().selectAll();
    p.type("Dee");
    // Only the photo is new in this record. It is drawn at once, while the half-typed "Dee" stays
    // in the field.
    p.panel->setMe(Me{"Cy", "photo", "data:image/png;base64,AAAA"});
    EXPECT_EQ(p.panel->nameField().text(), "Dee") << "the same name again leaves the typing alone";
    EXPECT_EQ(p.panel->pickButton().text(), "Change");
}

// The settings section on operations of its own: it shows what they read, follows what they
// hear and saves through them, the photo it was shown as the one before.
TEST(MeForm, OnItsOwnOperationsItFollowsTheRecordTheyHearAndSavesThroughThem) {
    auto timer = std::make_shared<HandTimerState>();
    // `hear` and `saves` are captured by reference in the operations, so they are declared before
    // the form and outlive it.
    std::function<void(std::optional<Me>)> hear;
    std::vector<std::pair<Me, std::string>> saves;
    MeForm form(MeOperations{
        .current = [] { return std::optional<Me>(Me{"Ann", "photo", "data:image/png;base64,AAAA"}); },
        .follow = [&](QObject*, std::function<void(std::optional<Me>)> changed) {
            // The form's callback is kept so the test can announce new records by hand. The
            // subscription returned is an empty one, as there is no source to leave.
            hear = std::move(changed);
            return Subscription();
        },
        .save = [&](Me me, std::string previousPhoto) -> std::optional<QFuture<void>> {
            saves.emplace_back(std::move(me), std::move(previousPhoto));
            return QtFuture::makeReadyFuture();
        },
        .photoBytes = kSixMiB,
        .saveTimer = [timer] { return std::unique_ptr<SaveTimer>(std::make_unique<testing::HandTimer>(timer)); },
    });
    form.show();
    MePanel& panel = form.panel();
    EXPECT_EQ(panel.nameField().text(), "Ann");
    EXPECT_EQ(panel.pickButton().text(), "Change");
    // Calling an empty std::function throws, so the test first makes sure the form has begun to
    // follow.
    ASSERT_TRUE(hear);
    hear(Me{"Cy", "", ""});
    EXPECT_EQ(panel.nameField().text(), "Cy");
    EXPECT_TRUE(panel.removeButton().isHidden());
    hear(std::nullopt);
    EXPECT_EQ(panel.nameField().text(), "") << "a record not there is the empty one";

    hear(Me{"Cy", "photo", "data:image/png;base64,BBBB"});
    panel.nameField().selectAll();
    QTest::keyClicks(&panel.nameField(), "Dee");
    ASSERT_TRUE(timer->pending);
    timer->elapse();
    ASSERT_TRUE(testing::settled(panel.saving()));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].first, (Me{"Dee", "photo", "data:image/png;base64,BBBB"}));
    // The photo before and the photo now are the same, which is how the operation can tell that
    // only the name has changed.
    EXPECT_EQ(saves[0].second, "data:image/png;base64,BBBB");
}

TEST(MeDialog, CloseGivesTheLastRecordSavedAndEscapeNothing) {
    enum class Way { close, closeButton, escape, untouchedClose };
    for (const Way way : {Way::close, Way::closeButton, Way::escape, Way::untouchedClose}) {
        SCOPED_TRACE(int(way));
        Panel p;
        p.panel.reset();
        DialogWindow window;
        auto answer = showMePanel(&window.widget, p.scope, Me{"Ann", "", ""});
        EXPECT_EQ(window.title(), "Me");
        EXPECT_EQ(window.subtitle(), "Your name, and how you appear in the conversation.");
        auto* name = window.find<QLineEdit>("meName");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->placeholderText(), "e.g. Andy");
        if (way != Way::untouchedClose) {
            name->selectAll();
            // This leaves a save waiting on the hand-fired timer, and nothing here fires it. When
            // the dialog is closed by either button, the name can reach the board only because
            // closing sends it.
            QTest::keyClicks(name, "Beth");
        }
        switch (way) {
        case Way::close:
        case Way::untouchedClose: window.button("Close")->click(); break;
        case Way::closeButton: window.frame()->closeButton()->click(); break;
        case Way::escape:
            // The name is saved as the field lets go of the keys, then Escape answers nothing.
            QTest::keyClick(name, Qt::Key_Return);
            QTest::keyClick(window.layer().top(), Qt::Key_Escape);
            break;
        }
        ASSERT_TRUE(testing::settled(answer));
        const std::optional<Me> given = answer.result();
        // Closing without a change gives the same empty answer as Escape, so a caller cannot tell
        // the two apart by the result.
        if (way == Way::escape || way == Way::untouchedClose) EXPECT_FALSE(given.has_value());
        else EXPECT_EQ(given, (Me{"Beth", "", ""}));
        if (way != Way::untouchedClose) {
            // This holds for Escape too: the answer is empty, yet the name saved with Enter has
            // reached the board and stays sent.
            ASSERT_TRUE(p.waitForSent("board:save-me", 1));
            EXPECT_EQ(p.sent("board:save-me").back()[0]["name"], "Beth");
        }
        EXPECT_EQ(window.open(), 0);
    }
}

TEST(MeDialog, CloseSaysItIsSavingWhileTheBoardTakesTheName) {
    Panel p;
    p.panel.reset();
    testing::FakeAnswer held;
    // A held request is received but not answered until releaseHeld(), which keeps the save open
    // long enough to look at the dialog in the middle of it.
    held.kind = testing::FakeAnswer::Kind::hold;
    p.board->answer("board:save-me", held);
    DialogWindow window;
    auto answer = showMePanel(&window.widget, p.scope, Me{"Ann", "", ""});
    auto* name = window.find<QLineEdit>("meName");
    name->selectAll();
    QTest::keyClicks(name, "Beth");
    auto* close = window.button("Close");
    ASSERT_NE(close, nullptr);
    close->click();
    // Waits until the request has reached the board, so that the checks below see the dialog
    // during the save and not before it.
    ASSERT_TRUE(p.waitForSent("board:save-me", 1));
    // The board is slow: the dialog stays, and says why.
    EXPECT_EQ(window.open(), 1);
    EXPECT_EQ(close->text(), QStringLiteral("Saving…"));
    EXPECT_FALSE(close->isEnabled());
    // The answer ends the save, and only then does the dialog close and give the record.
    p.board->releaseHeld(testing::FakeAnswer{.kind = testing::FakeAnswer::Kind::value, .value = Json{{"name", "Beth"}}});
    ASSERT_TRUE(testing::settled(answer));
    EXPECT_EQ(answer.result(), (Me{"Beth", "", ""}));
    EXPECT_EQ(window.open(), 0);
}

TEST(MeForm, ShowsAnEmptyRecordUntilTheBoardsLoadsAndRedrawsWhenItReloads) {
    testing::StateOverFakeBoard world;
    testing::FakeAnswer held;
    held.kind = testing::FakeAnswer::Kind::hold;
    // Set before the form is made, so the record cannot load before the empty state has been
    // checked.
    world.board->answer("board:me", held);
    MeForm form(meOperations(world.scope));
    form.show();
    EXPECT_EQ(form.panel().now(), (Me{"", "", ""}));
    EXPECT_EQ(form.panel().nameField().text(), "");
    // The request has to be waiting at the board before it can be released.
    ASSERT_TRUE(world.waitFor([&] { return world.board->held() == 1; }));
    testing::FakeAnswer loaded;
    loaded.kind = testing::FakeAnswer::Kind::value;
    loaded.value = Json{{"name", "Ann"}, {"avatar", "photo"}, {"photo", "data:image/png;base64,AAAA"}};
    // The standing answer is replaced as well as the held one, so a later read of the record is
    // not held again.
    world.board->answer("board:me", loaded);
    world.board->releaseHeld(loaded);
    ASSERT_TRUE(world.waitFor([&] { return form.panel().now().name == "Ann"; }));
    EXPECT_EQ(form.panel().nameField().text(), "Ann");
    EXPECT_EQ(form.panel().pickButton().text(), "Change");
    // The board's record changes elsewhere: the section follows it.
    world.board->answerWith("board:me", Json{{"name", "Ann Lee"}, {"avatar", ""}, {"photo", ""}});
    // Changing the fake's answer tells the state nothing. Invalidating the provider makes it read
    // the record again, and the form follows from there.
    world.scope.invalidate(meProvider);
    ASSERT_TRUE(world.waitFor([&] { return form.panel().now().name == "Ann Lee"; }));
    EXPECT_EQ(form.panel().nameField().text(), "Ann Lee");
    EXPECT_TRUE(form.panel().removeButton().isHidden());
}

TEST(MeDialog, OpenedWithoutARecordItShowsTheBoardsAsItLoads) {
    testing::StateOverFakeBoard world;
    world.board->answerWith("board:me", Json{{"name", "Ann"}, {"avatar", ""}, {"photo", ""}});
    DialogWindow window;
    // No record is passed, so the dialog opens on what the scope has and fills the field when the
    // board's record arrives, hence the wait below.
    auto answer = showMePanel(&window.widget, world.scope);
    auto* name = window.find<QLineEdit>("meName");
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(world.waitFor([&] { return name->text() == "Ann"; }));
    QTest::keyClick(window.layer().top(), Qt::Key_Escape);
    ASSERT_TRUE(testing::settled(answer));
    EXPECT_FALSE(answer.result().has_value());

    // The openers show the same dialog, and complete once it has closed.
    auto opened = world.scope.read(openersProvider)->openMe(&window.widget);
    EXPECT_EQ(window.title(), "Me");
    ASSERT_NE(window.find<QLineEdit>("meName"), nullptr);
    EXPECT_EQ(window.find<QLineEdit>("meName")->text(), "Ann");
    EXPECT_FALSE(opened.isFinished());
    window.button("Close")->click();
    ASSERT_TRUE(testing::settled(opened));
    EXPECT_EQ(window.open(), 0);
}

}  // namespace me_panel_test
}  // namespace velka::app
