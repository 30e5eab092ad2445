/*
 * Checks how a reading's rows are put to a model under a step's keep words, with a fake review and
 * a fake page in place of real ones. Sifting::run() wires both into a SiftRun, and sift() drives
 * the coroutine to its end on the fixture's loop. What was asked, fetched and noted gathers in the
 * fixture, so tests can also prove that nothing was sent out. These records are not cleared
 * between calls inside one test. The last tests check the helpers for row text, picture addresses
 * and the summary note directly.
 */
#include "playback/sift.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "loop_runner.hpp"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::browser {
namespace sift_test {

namespace asio = boost::asio;

// The into name heads the summary note; when it is missing or empty, the note says "the reading".
Step keepStep(std::optional<std::string> keep, std::optional<std::string> into = std::nullopt) {
    Step step;
    step.id = "s3";
    step.keep = std::move(keep);
    step.into = std::move(into);
    return step;
}

// Numbers start at 1 like the row numbers the review receives, so "item 2" is row 2. The photo
// addresses are relative and have to be resolved against the page address before they are fetched.
Json rowsNumbered(int count) {
    Json rows = Json::array();
    for (int n = 1; n <= count; ++n) rows.push_back(Json{{"title", "item " + std::to_string(n)}, {"photo", "/img/" + std::to_string(n) + ".jpg"}});
    return rows;
}

// A model review that keeps the rows a rule says and leaves out the numbers it is told to.
struct FakeReview {
    std::function<bool(int)> keeps = [](int) { return true; };
    std::function<std::string(int)> why = [](int) { return "not wanted"; };
    // Row numbers the fake gives no verdict for, to play a model that skips some of its rows.
    std::set<int> unanswered;
    std::vector<std::vector<SiftRow>> batches;
    std::vector<std::string> words;

    // The returned function keeps a pointer to this object, which must therefore outlive the run.
    // It takes the words and rows by value, so the coroutine owns them while it is suspended. Each
    // call is recorded before it is answered.
    SiftReview call() {
        return [this](std::string asked, std::vector<SiftRow> rows) -> asio::awaitable<std::vector<SiftVerdict>> {
            words.push_back(asked);
            batches.push_back(rows);
            std::vector<SiftVerdict> answer;
            // Answered in reverse: the order of the verdicts does not matter.
            for (auto row = rows.rbegin(); row != rows.rend(); ++row)
                if (!unanswered.count(row->number)) answer.push_back(SiftVerdict{row->number, keeps(row->number), why(row->number)});
            co_return answer;
        };
    }
};

class Sifting : public ::testing::Test {
protected:
    asio::io_context io;
    FakeReview review;
    std::vector<std::string> notes;
    std::vector<std::string> fetched;
    std::map<std::string, Fetched> served;  // what the page answers for an address

    // Makes fresh hooks for each call, all recording into the same fixture members. An address not
    // in served gets a 404 page, so a missing photo is an ordinary answer and the row goes on
    // without a picture.
    SiftRun run() {
        SiftRun made;
        made.pageAddress = "https://shop.example/list";
        made.page.fetchInPage = [this](std::string address) -> asio::awaitable<std::optional<Fetched>> {
            // Recorded before the lookup, so the count covers failed attempts too.
            fetched.push_back(address);
            auto found = served.find(address);
            if (found == served.end()) co_return Fetched{404, "text/html", "missing", 7};
            co_return found->second;
        };
        made.review = review.call();
        made.note = [this](std::string note) { notes.push_back(std::move(note)); };
        return made;
    }
    Json sift(const Step& step, Json reading) { return velka::testing::runOnLoop(io, sifted(step, std::move(reading), run())); }
    // Returns the message of the runtime_error a sift ends with. Any other exception passes
    // through and fails the test, and a sift that succeeds gives a text no expected message
    // equals.
    std::string failure(const Step& step, Json reading) {
        try {
            sift(step, std::move(reading));
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no failure)";
    }
};

// A blank rule, or a reading that holds no objects, has to come back equal and cost nothing: no
// model call, no fetch and no note.
TEST_F(Sifting, WithoutWordsOrRowsTheReadingPassesUntouched) {
    const Json rows = rowsNumbered(3);
    EXPECT_EQ(sift(keepStep(std::nullopt), rows), rows);
    EXPECT_EQ(sift(keepStep("  \n"), rows), rows);
    EXPECT_EQ(sift(keepStep("computers"), Json::array({1, "two"})), Json::array({1, "two"}));
    EXPECT_EQ(sift(keepStep("computers"), Json("text")), Json("text"));
    EXPECT_TRUE(review.batches.empty());
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(fetched.empty());
}

// 201 is the first count past the limit. The check has to come before the photos, or a refused
// reading would already have sent 201 requests to the page.
TEST_F(Sifting, MoreThanTwoHundredRowsFailBeforeAnyPhotoIsFetched) {
    EXPECT_EQ(failure(keepStep("computers"), rowsNumbered(201)),
              "this reading found 201 rows and the keep rule would put every one of them to a model. That is past the 200 "
              "this will do in one run — narrow the search itself, or take the words out of the keep box.");
    EXPECT_TRUE(fetched.empty());
    EXPECT_TRUE(review.batches.empty());
    EXPECT_TRUE(notes.empty());
}

TEST_F(Sifting, TwoHundredRowsGoOutInEightBatchesOfTwentyFive) {
    review.keeps = [](int n) { return n % 2 == 0; };
    const Json result = sift(keepStep("  desktop computers "), rowsNumbered(200));
    ASSERT_EQ(review.batches.size(), 8u);
    // Runs on across the batches, so rows must be numbered 1 to 200 over the whole reading and not
    // start again at 1 in each batch.
    int expected = 1;
    for (const auto& batch : review.batches) {
        ASSERT_EQ(batch.size(), 25u);
        for (const SiftRow& row : batch) EXPECT_EQ(row.number, expected++);
    }
    EXPECT_EQ(review.words.front(), "desktop computers");
    EXPECT_EQ(fetched.size(), 200u);  // one photo attempt per row, one at a time
    ASSERT_EQ(result.size(), 100u);
    EXPECT_EQ(result[0]["title"], "item 2");
    EXPECT_EQ(notes, std::vector<std::string>{"the reading: kept 100 of 200 — dropped 100 (not wanted x100)"});
}

TEST_F(Sifting, KeptRowsOfAMixedListAndASingleDroppedRow) {
    review.keeps = [](int n) { return n != 2; };
    // Only the objects are rows. They are numbered among themselves, so "b" is row 2 although it
    // is the third item, and the note counts 3. The 7 and the text are never judged and are
    // missing from the result.
    const Json mixed = Json::array({Json{{"title", "a"}}, 7, Json{{"title", "b"}}, "text", Json{{"title", "c"}}});
    EXPECT_EQ(sift(keepStep("things", "listings"), mixed), Json::array({Json{{"title", "a"}}, Json{{"title", "c"}}}));
    EXPECT_EQ(notes.back(), "listings: kept 2 of 3 — dropped 1 (not wanted)");

    // A lone object is one row: dropped it becomes null, kept it comes back as the object itself
    // and not as a list of one.
    review.keeps = [](int) { return false; };
    EXPECT_TRUE(sift(keepStep("things"), Json{{"title", "only"}}).is_null());
    review.keeps = [](int) { return true; };
    EXPECT_EQ(sift(keepStep("things"), Json{{"title", "only"}}), (Json{{"title", "only"}}));
    EXPECT_EQ(notes.back(), "the reading: kept 1 of 1");
}

TEST_F(Sifting, RowsWithoutAVerdictFailTheStepNamingThem) {
    review.unanswered = {3, 7};
    EXPECT_EQ(failure(keepStep("computers"), rowsNumbered(10)),
              "the keep rule was answered for 8 of 10 rows — #3, #7 came back with no verdict. Nothing was dropped or kept "
              "on a guess; run it again.");
    // Seven of 30 rows are missing, so 23 were answered; five are named and the rest become "and
    // others". Row 30 falls in the second batch of 25, so the gaps are gathered over all batches
    // before the step fails.
    review.unanswered = {2, 4, 6, 8, 10, 12, 30};
    EXPECT_EQ(failure(keepStep("computers"), rowsNumbered(30)),
              "the keep rule was answered for 23 of 30 rows — #2, #4, #6, #8, #10 and others came back with no verdict. "
              "Nothing was dropped or kept on a guess; run it again.");
    EXPECT_TRUE(notes.empty());
}

TEST_F(Sifting, PhotographsAreNamedByTheirContentType) {
    served["https://shop.example/img/1.jpg"] = {200, "image/avif", "AVIF", 4};
    served["https://shop.example/img/2.jpg"] = {200, "text/html", "<p>", 3};
    // One byte over the limit, while the next photo is exactly at it and must still be accepted.
    served["https://shop.example/img/3.jpg"] = {200, "image/jpeg", std::string(kMaxSiftPhotoBytes + 1, 'j'), kMaxSiftPhotoBytes + 1};
    served["https://shop.example/img/4.jpg"] = {200, "image/png", std::string(kMaxSiftPhotoBytes, 'p'), kMaxSiftPhotoBytes};
    served["https://shop.example/img/5.jpg"] = {200, "image/png", "", 0};
    const Json rows = Json::array({
        Json{{"title", "a"}, {"photo", "/img/1.jpg"}},
        Json{{"title", "b"}, {"photo", "/img/2.jpg"}},
        Json{{"title", "c"}, {"photo", Json::array({"/img/3.jpg"})}},
        Json{{"title", "d"}, {"photo", "https://shop.example/img/4.jpg"}},
        Json{{"title", "e"}, {"photo", "/img/5.jpg"}},
        Json{{"title", "f"}, {"photo", "/img/6.avif"}},
        Json{{"title", "g"}, {"photo", "http://shop.example/img/7.jpg"}},
    });
    sift(keepStep("things"), rows);
    ASSERT_EQ(review.batches.size(), 1u);
    const auto& asked = review.batches[0];
    ASSERT_EQ(asked.size(), 7u);
    // The name is the row number in three digits with an ending taken from the content type, so an
    // address ending in .jpg served as image/avif becomes 001.avif.
    EXPECT_EQ(asked[0].image, (SiftImage{"001.avif", "AVIF"}));
    EXPECT_FALSE(asked[1].image);  // a type outside the table
    EXPECT_FALSE(asked[2].image);  // past 3 MiB
    ASSERT_TRUE(asked[3].image);
    EXPECT_EQ(asked[3].image->name, "004.png");
    EXPECT_FALSE(asked[4].image);  // an empty body
    EXPECT_FALSE(asked[5].image);  // ".avif" is not taken for a picture address
    EXPECT_FALSE(asked[6].image);  // http from an https page is not fetched
    // An address that does not count as a picture stays in the row's text, where the model can at
    // least read it.
    EXPECT_EQ(asked[5].text, "  title: f\n  photo: /img/6.avif");
    // Five of the seven rows are fetched: the .avif address and the http one are turned away
    // before any request.
    EXPECT_EQ(fetched.size(), 5u);
}

TEST(DescribeRow, OneLinePerFieldThatHoldsSomething) {
    Step withFields;
    withFields.fields = std::vector<ExtractField>{ExtractField{"price"}, ExtractField{"title"}, ExtractField{"absent"}};
    const Json row = {{"title", "Desk PC"}, {"price", 450}, {"photo", "https://x/1.jpg"}};
    // With fields given, their order decides the lines, an absent field is skipped, and photo is
    // left out because it is not listed.
    EXPECT_EQ(describeRow(withFields, row), "  price: 450\n  title: Desk PC");
    // Without fields, the row's own order is used and picture addresses are left out.
    EXPECT_EQ(describeRow(Step{}, row), "  title: Desk PC\n  price: 450");

    const Json mixed = {{"tags", Json::array({"a", 2, nullptr, true})}, {"blank", "   "}, {"empty", ""},
                        {"none", nullptr}, {"pictures", Json::array({"/p.png", "x"})}, {"long", std::string(250, 'y')},
                        {"spaced", " padded "}, {"empty list", Json::array()}};
    // A null inside a list becomes empty text between its commas, and the 250 characters are cut
    // to 200. Blank values and empty lists give no line, but the padding around real text is kept.
    EXPECT_EQ(describeRow(Step{}, mixed), "  tags: a, 2, , true\n  long: " + std::string(200, 'y') + "\n  spaced:  padded ");
    EXPECT_EQ(describeRow(Step{}, Json{{"photo", "/a.JPG?w=1"}, {"blank", " "}}), "  (nothing was read off this row)");
}

TEST(LooksLikeImage, BothPatternsMustMatch) {
    const std::map<Json, bool> table = {
        {"https://x/a.jpg", true},       {"http://x/a.JPEG?size=2", true}, {"/a.webp", true},
        {"data:image/gif;x.gif", true},  {"x/a.jpg", false},               {"https://x/a.avif", false},
        {"https://x/a.jpg.html", false}, {"HTTPS://x/a.jpg", false},       {Json::array({"/a.png", "x"}), true},
        {Json::array({"x", "/a.png"}), false}, {Json::array(), false},     {5, false},
    };
    for (const auto& [value, expected] : table) EXPECT_EQ(looksLikeImage(value), expected) << value.dump();
}

TEST(SiftNote, ReasonsAreCountedTogetherAndTheFirstEightWritten) {
    const Step step = keepStep("x", "");
    // Reasons are trimmed and lower-cased before counting, so these three spellings are one
    // reason.
    EXPECT_EQ(siftNote(step, 5, 2, {"Monitor ", "monitor", "MONITOR"}), "the reading: kept 2 of 5 — dropped 3 (monitor x3)");
    EXPECT_EQ(siftNote(keepStep("x", "pcs"), 4, 4, {}), "pcs: kept 4 of 4");
    // The empty and the blank reason are counted together under one wording, and the 45 letters
    // are cut to 40.
    EXPECT_EQ(siftNote(step, 3, 0, {"", "  ", std::string(45, 'Q')}),
              "the reading: kept 0 of 3 — dropped 3 (no reason given x2, " + std::string(40, 'q') + ")");
    std::vector<std::string> many;
    for (char c = 'a'; c <= 'j'; ++c) many.push_back(std::string(1, c));
    many.push_back("j");
    const std::string note = siftNote(step, 11, 0, many);
    // The commonest reason comes first and ties keep the order they were first seen in. Eight of
    // the ten reasons are written, so h and i are missing, though the total of 11 still counts
    // them.
    EXPECT_EQ(note, "the reading: kept 0 of 11 — dropped 11 (j x2, a, b, c, d, e, f, g)");
}


}  // namespace sift_test
}  // namespace velka::browser
