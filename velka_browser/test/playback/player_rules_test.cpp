// The player's rules that need no browser: run ids, asks, the checks of what a run read, the
// pause before a step, the social site's test and the sentences of failures.

#include "playback/player.hpp"
#include "browser_parts.hpp"

#include "fresh_engine.hpp"
#include "platform/engine_state.hpp"
#include "base/clock.hpp"
#include "playback/player_parts.hpp"
#include "protocol/hub.hpp"
#include "requests/handlers.hpp"

#include <gtest/gtest.h>

#include "loop_runner.hpp"
#include "temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <random>

namespace velka::browser {
namespace player_rules_test {

namespace asio = boost::asio;

// The text must be a valid ISO time, because the parsed result is dereferenced without a check.
Instant at(const char* iso) { return *parseIso(iso); }

// The id is cut to the whole second, so runs begun within one second need a suffix. The first has
// none and the next ones get -2 and -3. A new second starts over without a suffix.
TEST(RunIds, AreTheUtcSecondAndNeverRepeatWithinAPlayer) {
    ManualClock clock(at("2024-05-01T09:30:00.123Z"));
    // The player names its runs by the engine's clock; its board reads the same one.
    testing::FreshEngine engine(MachineView{.clock = &clock});
    testing::TempFolder folder;
    testing::BoardParts parts{folder.str(), clock};
    Player player{testing::browserBoardOf(parts)};
    EXPECT_EQ(player.newRunId(), "2024-05-01-09-30-00");
    EXPECT_EQ(player.newRunId(), "2024-05-01-09-30-00-2");
    EXPECT_EQ(player.newRunId(), "2024-05-01-09-30-00-3");
    clock.set(at("2024-05-01T09:30:01.000Z"));
    const std::string next = player.newRunId();
    EXPECT_EQ(next, "2024-05-01-09-30-01");
    // The comparison is settled at the last digit of the seconds, 0 against 1, before the suffix
    // is reached.
    EXPECT_LT(std::string("2024-05-01-09-30-00-3"), next);  // names still sort by time
    // The last millisecond of the year still belongs to second 59: the fraction is cut off, not
    // rounded up into the next year.
    clock.set(at("2024-12-31T23:59:59.999Z"));
    EXPECT_EQ(player.newRunId(), "2024-12-31-23-59-59");
}

// The id is taken by value because the coroutine stays suspended long after the loop that started
// it has moved on. The note is added when the wait ends, so the vector shows the order of release.
asio::awaitable<void> waitAndNote(Player* player, std::string id, std::vector<std::string>* done) {
    co_await player->asks().waitForPerson(id);
    done->push_back(id);
}

// Three asks wait in the order first, second, third. Naming the third releases it out of turn, an
// unknown id then falls back to the oldest, first, and no id at all releases second.
TEST(Asks, AnAnswerWithoutAKnownIdTakesTheOldestWaitingAsk) {
    testing::TempFolder folder;
    testing::BoardParts parts{folder.str()};
    Player player{testing::browserBoardOf(parts)};
    asio::io_context io;
    std::vector<std::string> done;
    const std::string first = player.asks().nextAsk();
    const std::string second = player.asks().nextAsk();
    const std::string third = player.asks().nextAsk();
    // The number is read from the first id by skipping the four characters of "ask-". The test
    // relies on the ids following each other, not on where the count starts.
    EXPECT_EQ(second, "ask-" + std::to_string(std::stoi(first.substr(4)) + 1));
    // This is read after the three ids were handed out, yet the count later rises by three, so an
    // ask counts as waiting from waitForPerson on and not from nextAsk.
    const std::size_t before = player.asks().waitingAsks();
    for (const auto& id : {first, second, third}) asio::co_spawn(io, waitAndNote(&player, id, &done), asio::detached);
    // One poll brings all three coroutines to their wait in the order they were spawned, and that
    // order decides which is the oldest. The polls further down let a released coroutine write its
    // note before the next answer is given.
    io.poll();
    EXPECT_EQ(player.asks().waitingAsks(), before + 3);

    player.asks().personDone(third);
    io.poll();
    player.asks().personDone(std::string("ask-unknown"));
    io.poll();
    player.asks().personDone(std::nullopt);
    io.poll();
    EXPECT_EQ(done, (std::vector<std::string>{third, first, second}));
    EXPECT_EQ(player.asks().waitingAsks(), before);
    player.asks().personDone(std::nullopt);  // nothing waits: nothing happens
    EXPECT_EQ(player.asks().waitingAsks(), before);
}

// The flag is set after the wait is over, so it stays false as long as the ask is merely
// published.
asio::awaitable<void> askAndNote(Player* player, std::string message, std::string recording, std::optional<std::string> screenshot,
                                 bool* done) {
    co_await player->asks().askPerson(message, recording, screenshot);
    *done = true;
}

TEST(Asks, AskingThePersonPublishesTheAskWithTheScreenshotAsADataUrl) {
    testing::TempFolder folder;
    testing::writeFile(folder / "shot.png", "PNG!");
    testing::BoardParts parts{folder.str()};
    Player player{testing::browserBoardOf(parts)};
    std::vector<Event> seen;
    const Unsubscribe unsubscribe = parts.hub().subscribe({std::string(kNeedsPersonTopic)}, [&](const Event& event) { seen.push_back(event); });
    asio::io_context io;
    bool done = false;
    asio::co_spawn(io, askAndNote(&player, "Sign in please", "shop", folder / "shot.png", &done), asio::detached);
    // A single poll is enough to publish the event and reach the wait, which is why the event is
    // there while the flag is still false.
    io.poll();
    ASSERT_EQ(seen.size(), 1u);
    const Json& payload = seen[0].payload;
    EXPECT_EQ(payload["recordingId"], "shop");
    EXPECT_EQ(payload["message"], "Sign in please");
    // The file's bytes are encoded as they stand, with no check that they form a picture. Four
    // bytes are one full group of three and one left over, hence the two padding signs.
    EXPECT_EQ(payload["screenshot"], "data:image/png;base64,UE5HIQ==");
    EXPECT_FALSE(done);
    // The id is read from the published event, so this also shows that the id a listener receives
    // is the one that releases the ask.
    player.asks().personDone(payload["askId"].get<std::string>());
    io.poll();
    EXPECT_TRUE(done);
    unsubscribe();

    // With no path, an empty path or a missing file the result is an empty text and not an
    // exception, so an ask can still go out without its picture.
    EXPECT_EQ(screenshotDataUrl(std::nullopt), "");
    EXPECT_EQ(screenshotDataUrl(std::string()), "");
    EXPECT_EQ(screenshotDataUrl(folder / "missing.png"), "");
}

// The order of the parameters is reads before empties, which is easy to swap at a call. Each field
// looks for its own name with a dot in front, so "colour" is reported as "looked for .colour".
Tally tally(std::string lookingFor, std::int64_t reads, std::int64_t empties,
            std::vector<std::pair<std::string, std::int64_t>> misses = {}) {
    Tally out{.lookingFor = std::move(lookingFor), .empties = empties, .reads = reads};
    for (auto& [name, missed] : misses) out.fields.emplace_back(name, Seen{.lookingFor = "." + name, .misses = missed});
    return out;
}

// A key fails when all its reads came back empty and there was at least one: 3 of 3 fails, 2 of 3
// passes, and 0 of 0 passes because the key was never read. The sentences keep the order of the
// tallies with one space between them, and a single read says "1 time".
TEST(ReadChecks, AKeyThatFoundNothingEveryTimeFailsTheRunWithOneSentencePerKey) {
    struct Case {
        std::vector<std::pair<std::string, Tally>> tallies;
        std::string failure;  // empty: the checks pass
    };
    const std::vector<Case> cases{
        {{{"prices", tally(".price", 3, 3)}},
         "\"prices\" found nothing, 3 times. It was looking for .price — which is not on the page as it is now. Change what "
         "you asked for on the Output tab and look again."},
        {{{"title", tally("(the page)", 1, 1)}, {"ok", tally(".ok", 2, 1)}, {"names", tally(".name", 2, 2)}},
         "\"title\" found nothing, 1 time. It was looking for (the page) — which is not on the page as it is now. Change what "
         "you asked for on the Output tab and look again. \"names\" found nothing, 2 times. It was looking for .name — which "
         "is not on the page as it is now. Change what you asked for on the Output tab and look again."},
        {{{"prices", tally(".price", 3, 2)}}, ""},
        {{{"never", tally(".x", 0, 0)}}, ""},
    };
    for (const auto& c : cases) {
        RunState state;
        state.tallies = c.tallies;
        // The text stays empty when nothing is thrown, so one comparison covers the passing and
        // the failing cases. An exception of another type is not caught here and fails the test.
        std::string failure;
        try {
            checkReads(state);
        } catch (const PlayerError& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(ReadChecks, FieldsNeverFoundAreMissingAndFieldsFoundOnFewReadsAreRare) {
    RunState state;
    state.tallies = {
        {"items", tally(".item", 3, 0, {{"price", 2}, {"size", 1}, {"colour", 3}, {"seller", 0}})},
        {"pairs", tally(".pair", 2, 0, {{"left", 2}, {"right", 1}})},
        {"many", tally(".many", 5, 0, {{"a", 3}, {"b", 2}, {"c", 4}})},
    };
    checkReads(state);
    EXPECT_EQ(state.data["__missing"], Json::array({"items.colour (looked for .colour)", "pairs.left (looked for .left)"}));
    // 2 of 3 missed is rare; 1 of 3 is not; a key read twice is never looked at; 3 of 5 is 0.6.
    EXPECT_EQ(state.data["__rarely"], Json::array({"items.price (found on 1 of 3)", "many.a (found on 2 of 5)", "many.c (found on 1 of 5)"}));

    RunState clean;
    clean.tallies = {{"items", tally(".item", 4, 0, {{"price", 1}})}};
    checkReads(clean);
    // One miss in four reads is neither missing nor rare, and then no empty lists are added to the
    // data.
    EXPECT_EQ(clean.data, Json::object());
}

// Without a variance, or with one of zero, the pause is exactly the delay, held between 0 and
// 60000 ms: 90000 becomes 60000 and -5 becomes 0.
TEST(StepPause, IsTheDelayWithItsJitterClampedToZeroToSixtySeconds) {
    std::mt19937_64 random(11);
    Step step;
    step.delayMs = 90000;
    EXPECT_EQ(paceOf(step, random), 60000);
    step.delayMs = -5;
    EXPECT_EQ(paceOf(step, random), 0);
    step.delayMs = 250;
    EXPECT_EQ(paceOf(step, random), 250);
    step.delayVarianceMs = 0;
    EXPECT_EQ(paceOf(step, random), 250);
    // A delay of 100 with a variance of 1000 can land between -900 and 1100. What falls below zero
    // is held at 0, so over 400 rounds the test expects to see zeros as well as values above 600.
    // The fixed seed gives the same draws each time.
    step.delayMs = 100;
    step.delayVarianceMs = 1000;
    bool sawZero = false, sawAbove = false;
    for (int round = 0; round < 400; ++round) {
        const auto ms = paceOf(step, random);
        ASSERT_GE(ms, 0);
        ASSERT_LE(ms, 1100);
        sawZero = sawZero || ms == 0;
        sawAbove = sawAbove || ms > 600;
    }
    EXPECT_TRUE(sawZero);
    EXPECT_TRUE(sawAbove);
}

TEST(SocialSite, IsTouchedWhenTheStartAddressOrAnyStepNamesItInAnyCase) {
    struct Case {
        std::string startUrl;
        std::string stepUrl;
        bool touches;
    };
    const std::vector<Case> cases{
        {"https://www.facebook.com/marketplace", "", true},
        {"https://shop.example/", "https://WWW.FaceBook.COM/x", true},
        {"", "https://messenger.com/t/1", true},
        {"https://shop.example/", "https://facebook.org/", false},
        {"https://myfacebook.example/", "", false},
    };
    for (const auto& c : cases) {
        Recording recording;
        recording.startUrl = c.startUrl;
        Step navigate;
        navigate.id = "s1";
        navigate.action = ActionKind::navigate;
        // An empty address in the table means the step gets no address at all, so those cases rest
        // on the start address alone.
        if (!c.stepUrl.empty()) navigate.urlTo = ValueSource{.value = c.stepUrl};
        Step repeat;
        repeat.id = "r1";
        repeat.action = ActionKind::repeat;
        repeat.steps = std::vector<Step>{navigate};  // nested steps count too
        recording.steps = {repeat};
        EXPECT_EQ(touchesFacebook(recording), c.touches) << c.startUrl << " " << c.stepUrl;
    }
}

// One prefix is taken off and no more, so "Bad state: Exception: twice" keeps its inner
// "Exception: ". "TimeoutException after " goes the same way and leaves just the time. The
// player's own failures already carry a finished sentence.
TEST(Failures, SayTheirSentenceWithTheRuntimesPrefixesRemoved) {
    Step step;
    step.id = "s4";
    step.action = ActionKind::click;
    step.label = "Buy";
    struct Case {
        // An exception pointer lets failures of different types share one table while each keeps
        // its own type.
        std::exception_ptr failure;
        std::string said;
    };
    const std::vector<Case> cases{
        {std::make_exception_ptr(PlayerError("the page broke")), "the page broke"},
        {std::make_exception_ptr(StepFailed(step, "no button", std::nullopt)), "step s4 (click \"Buy\"): no button"},
        {std::make_exception_ptr(SignedIn()), "signed in; starting the recording again"},
        {std::make_exception_ptr(PlaybackStopped()), "the run was stopped"},
        {std::make_exception_ptr(std::runtime_error("Exception: gone")), "gone"},
        {std::make_exception_ptr(std::runtime_error("Bad state: odd")), "odd"},
        {std::make_exception_ptr(std::runtime_error("TimeoutException after 0:00:05")), "0:00:05"},
        {std::make_exception_ptr(std::runtime_error("Bad state: Exception: twice")), "Exception: twice"},
    };
    for (const auto& c : cases) EXPECT_EQ(said(c.failure), c.said);
}

}  // namespace player_rules_test
}  // namespace velka::browser
