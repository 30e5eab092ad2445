// Repeats played in a headless Chromium against pages served on 127.0.0.1: over an input
// list, a number of times while something is still there, over the elements of a page, with
// rows collected, named, skipped and saved, nested, and with the browser handed over.

#include "playback/player.hpp"

#include "playback/player_parts.hpp"
#include "playback/player_services.hpp"
#include "store/data_root.hpp"
#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include "player_chrome.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <filesystem>

namespace velka::browser {
namespace player_repeat_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

// A fixed 8 by 8 region at the top left corner needs no target and keeps each picture small. In
// these tests the number of pictures in a row therefore tells which of its shots ran.
Step shotOf(std::string id) {
    Step step;
    step.id = std::move(id);
    step.action = ActionKind::shot;
    step.region = Region{.x = std::int64_t{0}, .y = std::int64_t{0}, .width = std::int64_t{8}, .height = std::int64_t{8}};
    return step;
}

// The label, "as" and "into" stay unset, so a test sets just what it is about. Failures then name
// the step as repeat "", and the loop variable falls back to "item", as the conditions and the
// "item_index" checks below rely on.
Step repeatOver(std::string id, RepeatOver over, std::vector<Step> steps) {
    Step step;
    step.id = std::move(id);
    step.action = ActionKind::repeat;
    step.over = std::move(over);
    step.steps = std::move(steps);
    return step;
}

class Repeating : public testing::PlayerChrome {
protected:
    void SetUp() override {
        PlayerChrome::SetUp();
        writeFile(folder / "site/list.html", "<title>L</title><p>rows</p>");
    }

    // Every call builds a new recording under the same id and takes a new run id, so a test can
    // play the same steps twice without the runs sharing a folder. No asker is passed. The page
    // path is appended to the test server's origin and must begin with a slash.
    RunRecord play(std::vector<Step> steps, Json arguments, bool dry = false, std::string page = "/list.html") {
        Recording recording;
        recording.id = "rep";
        recording.name = "Rep";
        recording.startUrl = origin + page;
        recording.steps = std::move(steps);
        return run(player.run(recording, arguments, dry, nullptr, player.newRunId()));
    }
};

// The step's own limit is 5, the caller asks for 10 as text and the list holds 3, so three passes
// run. The shortfall quotes the caller's 10 and not the limit of 5.
TEST_F(Repeating, AnInputListMakesOnePassPerItemUpToWhatWasAskedForAndRestoresTheItem) {
    Step over = repeatOver("r1", RepeatOver{RepeatOverInput{.param = "cities", .limit = 5, .limitParam = "howMany"}}, {shotOf("s1")});
    over.as = "city";
    over.into = "rows";
    over.rowName = "name";
    // {id} comes from the row's name and {row} is the pass number from 1, padded to three digits.
    // "York" gives York-001, while "Leeds/Centre?x=1" gives Centre-002: the part after the last
    // slash, with the query cut off.
    over.saveEach = ValueSource{.value = "rows/{id}-{row}.json"};
    const Json cities = Json::array({Json{{"name", "York"}}, Json{{"name", "Leeds/Centre?x=1"}}, Json{{"name", "Hull"}}});
    // "city" is also passed in as an ordinary argument, so the repeat has an old value to put back
    // once its passes have used that name for the item.
    const RunRecord record = play({over}, Json{{"cities", cities}, {"howMany", "10"}, {"city", "before"}});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["__shortfall"], "asked for 10, the list had 3");
    ASSERT_EQ(record.data["rows"].size(), 3u);
    EXPECT_EQ(record.data["rows"][0]["pictures"].size(), 1u);
    EXPECT_EQ(record.data["rows"][0]["__file"], data + "/rows/York-001.json");
    EXPECT_EQ(record.data["rows"][1]["__file"], data + "/rows/Centre-002.json");
    const Json saved = parseJson(readFile(data + "/rows/Hull-003.json"));
    EXPECT_EQ(saved["pictures"], record.data["rows"][2]["pictures"]);
    EXPECT_FALSE(saved.contains("__file"));  // the path is noted after the row is written
    // The item variable has its old value again; no "_index" for an input list.
    const Json output = parseJson(*record.output);
    EXPECT_EQ(output["arguments"]["city"], "before");
    EXPECT_FALSE(output["arguments"].contains("city_index"));

    // A dry run never writes the per-row files.
    fs::remove_all(data + "/rows");
    // This call leaves out "howMany". Three items under the step's own limit of 5 then count as no
    // shortfall, since the note compares with what the caller asked for.
    const RunRecord dry = play({over}, Json{{"cities", cities}}, true);
    EXPECT_TRUE(dry.ok);
    EXPECT_FALSE(fs::exists(data + "/rows"));
    EXPECT_FALSE(dry.data["rows"][0].contains("__file"));
    EXPECT_FALSE(dry.data.contains("__shortfall"));
}

// The failed step is r1, the repeat, and not the shot inside it, because the list is checked
// before a pass begins. A plain text is not treated as a list of one.
TEST_F(Repeating, AnInputThatIsNotAListFailsTheRepeat) {
    const Step over = repeatOver("r1", RepeatOver{RepeatOverInput{.param = "cities"}}, {shotOf("s1")});
    const RunRecord record = play({over}, Json{{"cities", "York"}});
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.failedStepId, "r1");
    EXPECT_EQ(record.error, "step r1 (repeat \"\"): cities should be a list, and it is not. Either the caller passed something else, "
                            "or the step that reads it out of a file did not run.");
}

// The condition belongs to s1 and is tested after s1 has acted, so the failing pass keeps the
// picture of s1 and loses that of s2. A skipped pass still leaves a row, and the run as a whole
// stays ok.
TEST_F(Repeating, AFailedConditionSkipsTheRestOfItsPassAndTheNextPassRuns) {
    Step check = shotOf("s1");
    check.continueIf = std::vector<Condition>{Condition{.value = "{{item.ok}}", .is = ConditionKind::truthy}};
    Step after = shotOf("s2");
    Step over = repeatOver("r1", RepeatOver{RepeatOverInput{.param = "items"}}, {check, after});
    over.into = "rows";
    const Json items = Json::array({Json{{"ok", true}}, Json{{"ok", false}}, Json{{"ok", true}}});
    const RunRecord record = play({over}, Json{{"items", items}});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    ASSERT_EQ(record.data["rows"].size(), 3u);
    EXPECT_EQ(record.data["rows"][0]["pictures"].size(), 2u);
    EXPECT_EQ(record.data["rows"][1]["pictures"].size(), 1u);  // s2 skipped
    EXPECT_EQ(record.data["rows"][2]["pictures"].size(), 2u);
    const std::string why = record.data["rows"][1]["__skipped"].get<std::string>();
    EXPECT_FALSE(why.empty());
    // The row and the run both keep the reason. The run's copy puts the pass number in front,
    // counted from 1, so the row at index 1 is "pass 2".
    EXPECT_EQ(record.data["__skipped"], Json::array({"pass 2: " + why}));
}

// Each click removes the button it hits, so three passes use up the three buttons and the look
// before a fourth finds none. The repeat then ends without a failure. With no limit given, the
// note reports 200 as the most it would have done.
TEST_F(Repeating, ACountStopsWhenItsWhileTargetsAreGone) {
    writeFile(folder / "site/more.html",
              "<title>M</title><button class=more onclick=this.remove()>More</button>"
              "<button class=more onclick=this.remove()>More</button><button class=more onclick=this.remove()>More</button>");
    Step click;
    click.id = "c1";
    click.action = ActionKind::click;
    click.targets = std::vector<Target>{Target{.kind = TargetKind::text, .value = R"(button:text-is("More"))"}};
    const std::vector<Target> whileThere{Target{.kind = TargetKind::css, .value = "button.more"}};
    const Step over = repeatOver("r1", RepeatOver{RepeatOverCount{.whileTargets = whileThere}}, {click});
    const RunRecord record = play({over}, Json::object(), false, "/more.html");
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["__stopped"], "after 3 of 200 — there were no more");
    // The index counts from 0, so 2 belongs to the third and last pass.
    EXPECT_EQ(parseJson(*record.output)["arguments"]["item_index"], 2);  // the "_index" stays
}

// The caller's 3.7 wins over the step's 500 and loses its fraction: three passes run, where
// rounding would give four. The last index is therefore 2.
TEST_F(Repeating, ACountWithoutALimitIsCappedAtTwoHundredAndTheWantedNumberLowersIt) {
    Step wait;
    wait.id = "w1";
    wait.action = ActionKind::wait;
    // A wait of zero makes the passes cost almost nothing, since only their number matters here.
    wait.ms = 0;
    Step over = repeatOver("r1", RepeatOver{RepeatOverCount{.limit = 500, .limitParam = "n"}}, {wait});
    over.as = "turn";
    RunRecord record = play({over}, Json{{"n", 3.7}});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(parseJson(*record.output)["arguments"]["turn_index"], 2);
    // The repeat counts as one step and each pass adds its wait, which makes 4 in all.
    EXPECT_EQ(record.stepsRun, 1 + 3);
}

// "__found" holds the number of matches on the page, 7, even though the limit of 5 ends the work
// earlier. Without "want" nothing was asked for, so no shortfall is noted although two cards are
// left out.
TEST_F(Repeating, ElementsAreWorkedThroughOneByOneUpToTheLimit) {
    std::string cards = "<title>C</title>";
    for (int n = 0; n < 7; ++n) cards += "<div class=card style='height:30px'><b>card " + std::to_string(n) + "</b></div>";
    writeFile(folder / "site/cards.html", cards);
    Step picture = shotOf("s1");
    // The fixed corner is dropped and onItem set, so the shot is of the card its pass is on.
    picture.region.reset();
    picture.onItem = true;
    const std::vector<Target> targets{Target{.kind = TargetKind::css, .value = ".card", .matched = 7}};
    Step over = repeatOver("r1", RepeatOver{RepeatOverElements{.targets = targets, .limit = 5, .limitParam = "want"}}, {picture});
    over.into = "cards";
    RunRecord record = play({over}, Json::object(), false, "/cards.html");
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["__found"], 7);
    EXPECT_EQ(record.data["cards"].size(), 5u);
    EXPECT_FALSE(record.data.contains("__shortfall"));
    // Asking for 9 does not raise the limit, so five rows are made again. The shortfall compares
    // the 9 with the 7 cards on the page, not with the 5 that were worked through.
    record = play({over}, Json{{"want", 9}}, false, "/cards.html");
    EXPECT_EQ(record.data["__shortfall"], "asked for 9, the page had 7");
    EXPECT_EQ(record.data["cards"].size(), 5u);

    // A page without a match fails the repeat instead of passing with zero rows, and the sentence
    // quotes the selector that was looked for.
    const std::vector<Target> nothing{Target{.kind = TargetKind::css, .value = ".none"}};
    record = play({repeatOver("r2", RepeatOver{RepeatOverElements{.targets = nothing}}, {picture})}, Json::object(), false, "/cards.html");
    EXPECT_FALSE(record.ok);
    EXPECT_NE(record.error->find("Nothing on the page matched \".none\", so there was nothing to repeat over."), std::string::npos);
}

// Two outer passes with two inner ones each give two outer rows that hold two inner rows. The
// inner rows must not show up at the top of the data as well, or those of different outer passes
// would run together.
TEST_F(Repeating, ANestedRepeatAddsItsRowsToTheEnclosingRow) {
    Step inner = repeatOver("r2", RepeatOver{RepeatOverCount{.limit = 2}}, {shotOf("s1")});
    inner.into = "inner";
    // The inner repeat uses a name of its own, so its index does not land on the outer repeat's
    // "item".
    inner.as = "i";
    Step outer = repeatOver("r1", RepeatOver{RepeatOverInput{.param = "list"}}, {inner});
    outer.into = "outer";
    const RunRecord record = play({outer}, Json{{"list", Json::array({1, 2})}});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_FALSE(record.data.contains("inner"));
    ASSERT_EQ(record.data["outer"].size(), 2u);
    for (const auto& row : record.data["outer"]) {
        ASSERT_EQ(row["inner"].size(), 2u);
        EXPECT_EQ(row["inner"][0]["pictures"].size(), 1u);
    }
}

// The body does nothing with the page or the lease. It runs once the browser has been handed over,
// so the note marks that moment.
asio::awaitable<Json> noteServed(std::vector<std::string>* order, devtools::PagePtr, LeasePtr) {
    order->push_back("urgent served");
    co_return Json();
}

// The vector is reached by pointer and belongs to the test, so it has to outlive this detached
// coroutine.
asio::awaitable<void> urgentLater(std::vector<std::string>* order) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(3s);
    co_await timer.async_wait(asio::use_awaitable);
    order->push_back("urgent asks");
    BrowserTurn turn{.priority = 500, .label = "urgent"};
    // The lambda is not itself a coroutine: it hands its capture to noteServed as an argument,
    // which keeps the pointer in that coroutine's own frame whatever happens to the lambda.
    PageWork work = [order](devtools::PagePtr page, LeasePtr lease) { return noteServed(order, std::move(page), std::move(lease)); };
    co_await withPage(work, turn);
}

// Four waits of 1.5 seconds keep the run busy for at least 6 seconds, and the urgent caller asks
// about 3 seconds in, with passes still to come. If the run held the browser to its end, "run
// finished" would come before "urgent served".
TEST_F(Repeating, AMoreUrgentCallerIsServedBetweenPassesOverAnInputList) {
    std::vector<std::string> order;
    // The coroutine shares the io context that drives the run, so both take turns on one loop and
    // the vector needs no lock.
    asio::co_spawn(io, urgentLater(&order), asio::detached);
    Step slow;
    slow.id = "w1";
    slow.action = ActionKind::wait;
    slow.ms = 1500;
    const Step over = repeatOver("r1", RepeatOver{RepeatOverInput{.param = "list"}}, {slow});
    const RunRecord record = play({over}, Json{{"list", Json::array({1, 2, 3, 4})}});
    order.push_back("run finished");
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(order, (std::vector<std::string>{"urgent asks", "urgent served", "run finished"}));
}

}  // namespace player_repeat_test
}  // namespace velka::browser
