// The confirm dialog answers yes only to "Yes"; the sessions dialog reads the sessions once,
// lists them with how long ago each was written to, and answers the one chosen or a new one.
#include "dialogs/confirm_dialog.hpp"
#include "dialogs/sessions_dialog.hpp"

#include "base/iso_time.hpp"

#include <QPromise>

#include "dialog_window.hpp"

namespace velka::app {
namespace confirm_sessions_test {

using testing::DialogWindow;
using testing::kDeadlineMs;
using testing::settled;

// Drives both dialogs through a DialogWindow and checks the wording helpers `ago` and
// `sessionCountLine` against fixed instants, so no expectation depends on the day it runs. A
// dialog test shows its dialog, keeps the future it gets back, acts on the widgets as a person
// would, and waits with `settled` before it reads the result. The sessions dialog takes its list
// from a `Lister`, whose promise the test finishes by hand: with rows, with an exception, or after
// the dialog has closed.
TEST(ConfirmDialog, TheSubtitleSaysTheExtraBeforeItCannotBeUndone) {
    struct Case {
        // No extra and an empty extra must read alike: the bare sentence, with no space left in
        // front of it.
        std::optional<QString> extra;
        QString subtitle;
    } cases[] = {{QString("Its stored credentials go with it."), "Its stored credentials go with it. This cannot be undone."},
                 {QString(""), "This cannot be undone."},
                 {std::nullopt, "This cannot be undone."}};
    for (const auto& c : cases) {
        DialogWindow window;
        auto answer = showConfirmDialog(&window.widget, c.extra, "\"Scout\"");
        EXPECT_EQ(window.title(), "Are you sure you want to delete \"Scout\"?");
        EXPECT_EQ(window.subtitle(), c.subtitle);
        EXPECT_EQ(window.frame()->closeButton(), nullptr);
        // Nothing was chosen, so the dismissal itself has to settle the answer before the window
        // goes at the end of the turn.
        window.layer().dismissTop();
        ASSERT_TRUE(settled(answer));
    }
}

TEST(ConfirmDialog, OnlyYesAnswersTrue) {
    // `enterAtOnce` is Return pressed with the focus where the dialog first put it.
    enum class Way { yes, no, enterAtOnce, escape, barrier };
    struct Case {
        Way way;
        bool answer;
    } cases[] = {{Way::yes, true}, {Way::no, false}, {Way::enterAtOnce, false}, {Way::escape, false}, {Way::barrier, false}};
    for (const auto& c : cases) {
        DialogWindow window;
        auto answer = showConfirmDialog(&window.widget, std::nullopt, "\"Scout\"");
        auto* no = window.button("No");
        auto* yes = window.button("Yes");
        // Both buttons are used through their pointers below, so a missing one ends the test here.
        ASSERT_TRUE(no && yes);
        // "No" holds the keys, so Enter answers no; "Yes" is red.
        EXPECT_EQ(window.widget.focusWidget(), no);
        EXPECT_NE(yes->styleSheet().indexOf(sheetColor(ThemeColors{}.danger)), -1);
        switch (c.way) {
        case Way::yes: yes->click(); break;
        case Way::no: no->click(); break;
        case Way::enterAtOnce: QTest::keyClick(window.widget.focusWidget(), Qt::Key_Return); break;
        case Way::escape: QTest::keyClick(window.layer().top(), Qt::Key_Escape); break;
        // A point this near the layer's corner lies outside the card, so the click lands on the
        // barrier.
        case Way::barrier: QTest::mouseClick(window.layer().top(), Qt::LeftButton, {}, QPoint(3, 3)); break;
        }
        ASSERT_TRUE(settled(answer));
        // The number printed is the place in `Way`, from 0 for yes to 4 for barrier, and tells
        // which turn failed.
        EXPECT_EQ(answer.result(), c.answer) << int(c.way);
        EXPECT_EQ(window.open(), 0);
    }
}

// The text must parse, since the result is dereferenced without a look.
Instant at(const char* iso) { return *parseIso(iso); }

TEST(Ago, RoundsEachUnitHalvesAwayFromZeroAndGivesTheLocalDateAfterTwentyNineDays) {
    // The rows that expect a date need London as the local zone: 23:30 UTC on 1 August 2024 is
    // 00:30 on the 2nd there. Text that is no time gives an empty string, which the session line
    // below relies on.
    const Instant now = at("2025-04-21T12:00:00Z");
    struct Case {
        const char* then;
        QString said;
    } cases[] = {
        {"2025-04-21T12:00:30Z", "just now"},  // a time to come counts as now
        {"2025-04-21T11:59:01Z", "just now"},
        {"2025-04-21T11:59:00Z", "1 minute ago"},
        {"2025-04-21T11:58:30Z", "2 minutes ago"},  // 90 seconds: a half rounds up
        {"2025-04-21T11:00:31Z", "59 minutes ago"},  // 59.48 minutes
        {"2025-04-21T11:00:00Z", "1 hour ago"},
        {"2025-04-21T08:20:00Z", "4 hours ago"},  // 3 hours 40
        {"2025-04-20T12:30:00Z", "1 day ago"},  // 23 hours 30: 24 hours by rounding
        {"2025-03-23T12:00:00Z", "29 days ago"},
        {"2025-03-07T12:00:00Z", "2025-03-07"},  // 45 days
        {"2025-03-06T23:30:00Z", "2025-03-06"},  // London is on UTC in March
        {"2024-08-01T23:30:00Z", "2024-08-02"},  // and an hour ahead in summer
        {"yesterday", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ago(c.then, now), c.said) << c.then;
}

TEST(SessionsDialog, RowsSayTheCountAndHowLongAgoAndTheCurrentOneIsOpen) {
    const Instant now = at("2025-04-21T12:00:00Z");
    // With no messages the time is left out altogether. An unreadable time still keeps the
    // separator, because `ago` adds nothing after it: "2 messages · ".
    struct Case {
        std::int64_t messages;
        const char* updatedAt;
        QString line;
    } cases[] = {{0, "2025-04-21T11:58:30Z", "0 messages"},
                 {1, "2025-04-21T11:58:30Z", "1 message · 2 minutes ago"},
                 {5, "2025-04-21T08:20:00Z", "5 messages · 4 hours ago"},
                 {2, "not a time", "2 messages · "}};
    for (const auto& c : cases) {
        SessionSummary session{.id = "s1", .name = "Morning", .updatedAt = c.updatedAt, .messages = c.messages};
        EXPECT_EQ(sessionCountLine(session, now), c.line) << c.messages << c.updatedAt;
    }
}

// A source of sessions that answers when the test says so. It has one promise, so it serves one
// reading, and `asked` shows whether the dialog tried for more.
struct Lister {
    QPromise<std::vector<SessionSummary>> promise;
    int asked = 0;
    // The function returned holds `this`, so the Lister must live as long as the dialog may call
    // it.
    SessionLister list() {
        return [this] {
            ++asked;
            promise.start();
            return promise.future();
        };
    }
};

TEST(SessionsDialog, ReadsOnceShowsReadingThenTheRowsAndAClickChoosesOne) {
    ManualClock clock(at("2025-04-21T12:00:00Z"));
    DialogWindow window;
    Lister lister;
    auto answer = showSessionsDialog(&window.widget, lister.list(), clock);
    // Checked with no wait: the reading is asked for while the dialog is being shown.
    EXPECT_EQ(lister.asked, 1);
    EXPECT_EQ(window.title(), "Sessions");
    ASSERT_NE(window.find<QLabel>("sessionsNotice"), nullptr);
    EXPECT_EQ(window.find<QLabel>("sessionsNotice")->text(), "Reading…");
    // The limit comes to 322 pixels.
    EXPECT_LE(window.find<QWidget>("sessionsBody")->maximumHeight(), int(0.46 * 700));

    // The older session is given first and is expected in the first row, so the dialog keeps the
    // order of the list and does not sort by time.
    lister.promise.addResult(std::vector<SessionSummary>{SessionSummary{.id = "s-old", .name = "Old one", .updatedAt = "2025-03-07T12:00:00Z", .messages = 1},
                              SessionSummary{.id = "s-now", .name = "Today", .updatedAt = "2025-04-21T11:58:30Z", .messages = 1, .current = true}});
    lister.promise.finish();
    // The rows are built once the future's result is delivered, so the test polls for two of them.
    // The indexing below relies on that count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.card()->findChildren<QWidget*>("sessionRow").size() == 2; }, kDeadlineMs));
    const auto rows = window.card()->findChildren<QWidget*>("sessionRow");
    EXPECT_EQ(rows[0]->findChild<QLabel*>("sessionName")->text(), "Old one");
    EXPECT_EQ(rows[0]->findChild<QLabel*>("sessionCount")->text(), "1 message · 2025-03-07");
    EXPECT_EQ(rows[0]->findChild<QLabel*>("sessionFile")->text(), "s-old.json");
    EXPECT_NE(rows[1]->findChild<QLabel*>("sessionName")->text().indexOf(" — open"), -1);
    EXPECT_EQ(rows[1]->findChild<QLabel*>("sessionCount")->text(), "1 message · 2 minutes ago");
    // Seven between rows.
    EXPECT_EQ(rows[1]->y(), rows[0]->geometry().bottom() + 1 + 7);
    // Filling in the rows must not have asked for the list a second time.
    EXPECT_EQ(lister.asked, 1);

    // The open session can still be chosen.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result().has_value());
    EXPECT_EQ(*answer.result(), SessionsResult(SessionsChoose{"s-now"}));
}

TEST(SessionsDialog, AFailedListShowsNoneAndANewOneCanStillBeStarted) {
    ManualClock clock(at("2025-04-21T12:00:00Z"));
    DialogWindow window;
    Lister lister;
    auto answer = showSessionsDialog(&window.widget, lister.list(), clock);
    // The future ends in an exception, which the dialog has to take as an empty list: the person
    // sees the usual first-time sentence and no error.
    lister.promise.setException(std::make_exception_ptr(std::runtime_error("no board")));
    lister.promise.finish();
    // The notice is looked up afresh at every poll, so the check holds even if the label is
    // replaced or gone for a while.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* notice = window.find<QLabel>("sessionsNotice");
        return notice && notice->text() == "No sessions yet. This is the first.";
    }, kDeadlineMs));
    window.button("Start a new one")->click();
    ASSERT_TRUE(settled(answer));
    EXPECT_EQ(*answer.result(), SessionsResult(SessionsStart{}));
}

TEST(SessionsDialog, CloseGivesNothingAndALateListIsDropped) {
    ManualClock clock(at("2025-04-21T12:00:00Z"));
    DialogWindow window;
    Lister lister;
    auto answer = showSessionsDialog(&window.widget, lister.list(), clock);
    window.button("Close")->click();
    ASSERT_TRUE(settled(answer));
    // Closing gives an empty optional, which stays distinct from `SessionsStart`, the answer for a
    // new session.
    EXPECT_EQ(answer.result(), std::nullopt);
    lister.promise.addResult(std::vector<SessionSummary>{SessionSummary{.id = "late", .name = "Late"}});
    lister.promise.finish();
    // Lets whatever the late list has queued run now, while the test can still see it; a handler
    // that reopened or touched the closed dialog would show up here.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.open(), 0);
}

}  // namespace confirm_sessions_test
}  // namespace velka::app
