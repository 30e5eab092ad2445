// Dictation in the chat's composer, with a dictation the test answers for (no microphone or
// model here): the states a press moves through, the note above the field and the button's
// tooltips, the notices on failure or silence, and where the recognised words go.
#include "components/chat_panel.hpp"

#include <QLabel>
#include <QPromise>
#include <QTest>
#include <QTextCursor>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velka::app {
namespace chat_dictation_test {

using testing::kDeadlineMs;

// Each start and stop waits for the test to answer it.
class ScriptedDictation final : public Dictation {
public:
    // Each call makes a new promise and marks its future as running; the future stays unfinished
    // until the test calls startDone() or startFails(). A further call replaces the promise, and a
    // QPromise destroyed unfinished cancels its future.
    QFuture<void> start() override {
        ++starts;
        started = std::make_shared<QPromise<void>>();
        started->start();
        return started->future();
    }
    QFuture<QString> stop() override {
        ++stops;
        stopped = std::make_shared<QPromise<QString>>();
        stopped->start();
        return stopped->future();
    }
    bool available() const override { return usable; }

    void startDone() { started->finish(); }
    // Setting the exception does not finish the future by itself, so finish() must follow. The
    // panel has to have called start() first, as the promise is null before that.
    void startFails(const std::string& text) {
        started->setException(std::make_exception_ptr(std::runtime_error(text)));
        started->finish();
    }
    void heard(const QString& text) {
        stopped->addResult(text);
        stopped->finish();
    }
    void stopFails(const std::string& text) {
        stopped->setException(std::make_exception_ptr(std::runtime_error(text)));
        stopped->finish();
    }
    void say(const QString& text) { Q_EMIT progress(text); }

    int starts = 0;
    int stops = 0;
    // Read through available(). Changing it emits nothing, so a test must then call setDictation()
    // again or emit availabilityChanged() for the panel to notice.
    bool usable = true;
    std::shared_ptr<QPromise<void>> started;
    std::shared_ptr<QPromise<QString>> stopped;
};

// A chat panel in a window of its own, its sent lines kept here.
struct Composer {
    Composer() {
        window.resize(700, 500);
        panel = new ChatPanel([](const Opens&) {}, [](std::optional<UpdateKind>) {}, {}, {}, &window);
        panel->resize(700, 500);
        // The first function supplies the one line that Up recalls; the last gathers what is sent,
        // so a test can prove that nothing was.
        panel->setSending(ChatSending{[] { return std::vector<std::string>{"Please fix the bug now"}; }, [](std::string) {},
                                      [this](std::string line) { sent.push_back(std::move(line)); }});
        panel->setDictation(dictation);
        window.show();
        // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // click() does nothing on a disabled button, so a press is dropped whenever the panel has
    // disabled it. Call toggleDictation() to reach the panel regardless.
    void press() { panel->micButton().click(); }
    // A missing notice and a hidden one both read as an empty string. isVisible() also needs the
    // window to be shown, which the constructor sees to.
    QString notice() const { return panel->notice() && panel->notice()->isVisible() ? panel->notice()->text() : QString(); }
    QString note() const { return panel->noteLine().isVisible() ? panel->noteLine().text() : QString(); }
    // Runs the event loop while it polls, so answers and animations can move on; gives false once
    // the deadline passes.
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

    // Members are destroyed in reverse order, so this reference outlives the window and its panel,
    // whose closing may still call stop().
    std::shared_ptr<ScriptedDictation> dictation = std::make_shared<ScriptedDictation>();
    QWidget window;
    // Owned by window as its child. Deleting it early is fine, since a QObject leaves its parent's
    // list when destroyed, but the pointer then dangles.
    ChatPanel* panel;
    std::vector<std::string> sent;
};

TEST(ChatDictation, APressListensASecondStopsAndTheWordsGoInAtTheCaretInPlaceOfTheSelection) {
    Composer c;
    EXPECT_EQ(c.panel->micButton().toolTip(), "dictate \u2014 tap to talk, tap again to stop");
    EXPECT_EQ(c.note(), "");
    QTest::keyClick(&c.panel->field(), Qt::Key_Up);
    ASSERT_TRUE(c.panel->historyPlace().has_value()) << "the line typed before is recalled";
    ASSERT_EQ(c.panel->field().draft(), "Please fix the bug now");
    QTextCursor selection = c.panel->field().textCursor();
    // The first call moves anchor and caret to 11, just after "Please fix "; the second moves the
    // caret alone to 18, which selects seven characters.
    selection.setPosition(11);
    selection.setPosition(18, QTextCursor::KeepAnchor);  // "the bug"
    c.panel->field().setTextCursor(selection);

    c.press();
    EXPECT_EQ(c.panel->dictating(), Dictating::preparing);
    EXPECT_EQ(c.note(), "getting ready to listen");
    EXPECT_EQ(c.panel->micButton().toolTip(), "getting ready \u2014 tap to cancel");
    EXPECT_TRUE(c.panel->micButton().ringShown());
    c.dictation->say("loading the dictation model");
    EXPECT_EQ(c.note(), "loading the dictation model");
    c.dictation->startDone();
    ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::listening; }));
    EXPECT_EQ(c.note(), "") << "the pulsing button says it listens";
    EXPECT_EQ(c.panel->micButton().toolTip(), "listening \u2014 tap to stop");
    EXPECT_FALSE(c.panel->micButton().ringShown());
    // The pulse needs time in the event loop to leave zero, hence a wait and not a direct check.
    ASSERT_TRUE(c.waitFor([&] { return c.panel->micButton().pulse() > 0; })) << "the pulse runs while listening";

    c.press();
    // Checked without waiting: the state changes within the press itself, while the future from
    // stop() is still unanswered.
    EXPECT_EQ(c.panel->dictating(), Dictating::transcribing);
    EXPECT_EQ(c.note(), "working out what was said");
    EXPECT_EQ(c.panel->micButton().toolTip(), "working out what was said");
    EXPECT_FALSE(c.panel->micButton().isEnabled());
    EXPECT_TRUE(c.panel->micButton().ringShown());
    // The button is disabled by now and would swallow a click, so this calls the panel directly to
    // show that it ignores the press too.
    c.panel->toggleDictation();
    EXPECT_EQ(c.dictation->stops, 1) << "a press while transcribing does nothing";
    EXPECT_EQ(c.panel->dictating(), Dictating::transcribing);

    c.dictation->heard("the login form");
    ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::idle; }));
    EXPECT_EQ(c.panel->field().draft(), "Please fix the login form now");
    // The selection began at 11 and "the login form" is 14 characters long, so the caret ends at
    // 25, right after the inserted words.
    EXPECT_EQ(c.panel->field().textCursor().position(), 25);
    EXPECT_FALSE(c.panel->field().textCursor().hasSelection());
    // Inserting words ends the recall: the draft is no longer the line from the history.
    EXPECT_FALSE(c.panel->historyPlace().has_value());
    EXPECT_TRUE(c.sent.empty()) << "dictated words are not sent";
    EXPECT_EQ(c.notice(), "");
    EXPECT_EQ(c.panel->micButton().pulse(), 0);
    EXPECT_EQ(c.dictation->starts, 1);
}

TEST(ChatDictation, AStartThatFailsShowsItsSentenceWithoutItsKindAndGoesBackToIdle) {
    Composer c;
    c.press();
    c.dictation->startFails("Bad state: the microphone was not allowed");
    ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::idle; }));
    EXPECT_EQ(c.notice(), "the microphone was not allowed");
    EXPECT_EQ(c.note(), "");
    EXPECT_EQ(c.panel->field().draft(), "");
    EXPECT_EQ(c.dictation->stops, 0);
}

TEST(ChatDictation, APressWhileGettingReadyCancelsAtOnceAndTheLateStartLeavesItIdle) {
    Composer c;
    c.press();
    c.press();
    // Idle straight away, though neither the start nor the stop has been answered yet.
    EXPECT_EQ(c.panel->dictating(), Dictating::idle);
    EXPECT_EQ(c.dictation->stops, 1);
    c.dictation->heard("ignored");
    c.dictation->startDone();
    // The panel is already idle, so there is no change to wait for. Running the queue twice lets
    // the late answers, and anything they queue in turn, arrive before the checks.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(c.panel->dictating(), Dictating::idle);
    EXPECT_EQ(c.panel->field().draft(), "");
    EXPECT_EQ(c.notice(), "");
}

TEST(ChatDictation, SilenceSaysNothingWasHeardButAFailedStopSaysOnlyItsFailure) {
    {
        Composer c;
        c.press();
        c.dictation->startDone();
        ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::listening; }));
        c.press();
        c.dictation->heard("");
        ASSERT_TRUE(c.waitFor([&] { return c.notice() == "Nothing was heard."; }));
        EXPECT_EQ(c.panel->dictating(), Dictating::idle);
        // The notice lasts its few seconds, then goes.
        EXPECT_TRUE(c.waitFor([&] { return !c.panel->notice()->isVisible(); }));
    }
    {
        // A new composer, so the notice of the first half cannot be mistaken for this one.
        Composer c;
        c.press();
        c.dictation->startDone();
        ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::listening; }));
        c.press();
        c.dictation->stopFails("Exception: could not transcribe that: the worker stopped");
        ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::idle; }));
        // Only the leading "Exception: " goes; the later colon belongs to the sentence. The exact
        // match also rules out "Nothing was heard."
        EXPECT_EQ(c.notice(), "could not transcribe that: the worker stopped");
        EXPECT_EQ(c.panel->field().draft(), "");
    }
}

TEST(ChatDictation, APanelClosedWhileListeningStopsTheDictationAndInsertsNothing) {
    Composer c;
    c.press();
    c.dictation->startDone();
    ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::listening; }));
    // The panel calls stop() while being destroyed, which also creates the promise answered below.
    // From here on the composer's helpers that use the panel must not be called.
    delete c.panel;
    EXPECT_EQ(c.dictation->stops, 1);
    // The words arrive with no panel left; a handler that still reached for it would touch freed
    // memory.
    c.dictation->heard("words nobody wants");
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.window.findChildren<ChatPanel*>().isEmpty());
}

TEST(ChatDictation, WithoutDictationTheButtonCannotBePressedAndHasNoTooltip) {
    Composer c;
    c.dictation->usable = false;
    // The constructor handed the dictation over while it was usable; handing it over again makes
    // the panel ask available() anew.
    c.panel->setDictation(c.dictation);
    EXPECT_FALSE(c.panel->micButton().isEnabled());
    EXPECT_EQ(c.panel->micButton().toolTip(), "");
    c.press();
    EXPECT_EQ(c.dictation->starts, 0);
}

TEST(ChatDictation, AMicrophoneThatComesOrGoesWhileThePanelIsOpenIsOfferedOrWithdrawnAtOnce) {
    Composer c;
    c.dictation->usable = false;
    c.panel->setDictation(c.dictation);
    ASSERT_FALSE(c.panel->micButton().isEnabled());
    // Plugged in: the dictation says its answer may have changed, and nothing else happens.
    c.dictation->usable = true;
    Q_EMIT c.dictation->availabilityChanged();
    EXPECT_TRUE(c.panel->micButton().isEnabled());
    EXPECT_FALSE(c.panel->micButton().toolTip().isEmpty());
    c.press();
    EXPECT_EQ(c.dictation->starts, 1);
    c.dictation->startDone();
    ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::listening; }));
    c.press();
    c.dictation->heard(QString());
    // Back to idle first, so that the withdrawal below is tested on a panel at rest.
    ASSERT_TRUE(c.waitFor([&] { return c.panel->dictating() == Dictating::idle; }));
    // Taken away again.
    c.dictation->usable = false;
    Q_EMIT c.dictation->availabilityChanged();
    EXPECT_FALSE(c.panel->micButton().isEnabled());
    EXPECT_EQ(c.panel->micButton().toolTip(), "");
}

TEST(ChatDictation, PlainErrorsLoseOneLeadingKind) {
    // The last two cases set the limits: a kind in the middle of a sentence stays, and of two
    // leading kinds only the first is removed, so "Exception: Bad state: twice" keeps "Bad state:
    // ".
    struct Case {
        QString error, plain;
    } cases[] = {{"Bad state: the microphone was not allowed", "the microphone was not allowed"},
                 {"Exception: no model", "no model"},
                 {"StateError: busy", "busy"},
                 {"the microphone could not be opened: Exception: gone", "the microphone could not be opened: Exception: gone"},
                 {"Exception: Bad state: twice", "Bad state: twice"}};
    for (const auto& c : cases) EXPECT_EQ(plainError(c.error), c.plain) << c.error.toStdString();
}

}  // namespace chat_dictation_test
}  // namespace velka::app
