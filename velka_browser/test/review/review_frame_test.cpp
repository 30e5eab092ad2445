// The frame every question about a recording shares: the schema builders, the lenient
// readers of the answers, the listing of the steps the model is shown, and the keep-or-drop
// question on scraped rows, asked through a stand-in that records what it was given.

#include "review/answer_readers.hpp"
#include "review/schema_builders.hpp"
#include "review/sift_rows.hpp"
#include "review/steps_listing.hpp"
#include "review/think.hpp"
#include "runners/runners.hpp"

#include "review_asker.hpp"

#include <gtest/gtest.h>

namespace velka::review {
namespace review_frame_test {

using review_asker::FakeAsker;

// Each test compares whole results, often as exact text, so a change of key order, spacing or
// wording fails here even when the meaning stays the same. The schema builders, the answer readers
// and the steps listing are plain calls on values built inside the test. Sifting goes through the
// SiftingRows fixture instead: a test sets answer when the reply matters, passes asker() to
// siftRows, drives it with run(), and then looks in asked for the questions that were put. The
// order matters there, because asked says something only after run() has returned.
TEST(SchemaBuilders, ObjectsRequireWhatIsNotOptionalInOrderAndForbidTheRest) {
    const Json three{{"a", _string()}, {"b", _integer()}, {"c", _boolean("a flag")}};
    // The second argument names the optional properties: "b" stays under properties and is missing
    // only from required. The expected keys are not in alphabetical order, so this also depends on
    // Json keeping the order of insertion.
    EXPECT_EQ(dumpCompact(_object(three, {"b"})),
              R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"integer"},)"
              R"("c":{"type":"boolean","description":"a flag"}},"required":["a","c"],"additionalProperties":false})");
    // With no optional names given, each of the three properties is required, in the order they
    // were declared.
    EXPECT_EQ(_object(three)["required"], Json::array({"a", "b", "c"}));
    struct Case {
        Json built;
        std::string written;
    };
    // The description key appears only when words are passed, and it comes last, after items in an
    // array.
    const std::vector<Case> cases{
        {_string(), R"({"type":"string"})"},
        {_string("said"), R"({"type":"string","description":"said"})"},
        {_boolean(), R"({"type":"boolean"})"},
        {_integer(), R"({"type":"integer"})"},
        {_number("how many"), R"({"type":"number","description":"how many"})"},
        {_array(_integer()), R"({"type":"array","items":{"type":"integer"}})"},
        {_array(_string(), "names"), R"({"type":"array","items":{"type":"string"},"description":"names"})"},
        {_enumOf({"dom", "network"}), R"({"type":"string","enum":["dom","network"]})"},
    };
    // Comparing dumped text checks the order of the keys and the absence of extra ones in one
    // step.
    for (const Case& c : cases) EXPECT_EQ(dumpCompact(c.built), c.written);
}

TEST(SchemaBuilders, CutKeepsTheFirstCharactersOfALongerTextOnly) {
    // Exactly at the limit, so that one character more (4001) is cut back to 4000 while 4000
    // itself comes through unchanged.
    const std::string exact(4000, 'a');
    EXPECT_EQ(_cut(exact + "b", 4000), exact);
    EXPECT_EQ(_cut(exact, 4000), exact);
    EXPECT_EQ(_cut("short", 4000), "short");
    // Each é takes two bytes in UTF-8, so a cut at two bytes would leave a single é instead of
    // two.
    EXPECT_EQ(_cut("ééé", 2), "éé") << "characters are counted, not bytes";
    // The mark is added on top of the limit: 71 characters become 70 plus the ellipsis, and a text
    // of exactly 70 gets no mark.
    EXPECT_EQ(_cutMarked(std::string(71, 'x'), 70), std::string(70, 'x') + "…");
    EXPECT_EQ(_cutMarked(std::string(70, 'x'), 70), std::string(70, 'x'));
}

TEST(AnswerReaders, LenientWhereTheyMayBeAndFailingOnAWrongKindOfText) {
    // One answer holds a key for each kind of value the readers may meet; "absent" is deliberately
    // not among them.
    const Json answer = parseJson(R"({"t": "x", "nothing": null, "n": 20.5, "m": -2.5, "i": 7, "s": "7",
        "yes": true, "word": "true", "list": [{"a": 1}, 3, {"b": 2}], "notList": {"a": 1},
        "names": ["a", 2, {"k": 1}], "flag": false})");
    EXPECT_EQ(_text(answer, "t"), "x");
    // _text makes null and a missing key the same empty text; _optText is the reader that tells a
    // missing key apart.
    EXPECT_EQ(_text(answer, "nothing"), "");
    EXPECT_EQ(_text(answer, "absent"), "");
    EXPECT_EQ(_optText(answer, "absent"), std::nullopt);
    // Halves round away from zero: 20.5 gives 21 and -2.5 gives -3. Cutting off the fraction, or
    // rounding halves to even, would give 20 and -2.
    EXPECT_EQ(_whole(answer, "n"), 21);
    EXPECT_EQ(_whole(answer, "m"), -3);
    EXPECT_EQ(_whole(answer, "i"), 7);
    // A number written as text is not converted; it reads as no number, without a failure.
    EXPECT_EQ(_whole(answer, "s"), std::nullopt);
    EXPECT_EQ(_whole(answer, "absent"), std::nullopt);
    EXPECT_TRUE(_literalTrue(answer, "yes"));
    // Only a JSON true counts. The text "true" reads as false here, whereas _optFlag fails on the
    // same key further down.
    EXPECT_FALSE(_literalTrue(answer, "word"));
    EXPECT_FALSE(_literalTrue(answer, "absent"));
    // An explicit false has to stay distinct from a flag that was not given, which is why the
    // result is optional.
    EXPECT_EQ(_optFlag(answer, "flag"), false);
    EXPECT_EQ(_optFlag(answer, "absent"), std::nullopt);
    // The bare 3 between the two objects is skipped, leaving two entries; an object standing where
    // the list should be gives none.
    EXPECT_EQ(_objectEntries(answer, "list").size(), 2u);
    EXPECT_TRUE(_objectEntries(answer, "notList").empty());
    // Entries that are not text are kept as their compact JSON, so 2 becomes "2" and the object
    // becomes its own dump.
    EXPECT_EQ(_names(answer, "names"), (std::vector<std::string>{"a", "2", R"({"k":1})"}));
    EXPECT_TRUE(_names(answer, "notList").empty());

    // Gives the message of the WorkError a read throws. A read that throws nothing yields a text
    // that matches no expected message, so a missing failure is caught too.
    const auto failure = [&](auto read) -> std::string {
        try {
            read();
        } catch (const WorkError& error) {
            return error.what();
        }
        return "(no failure)";
    };
    // The message names the key and the kind of value that was found, so both are part of what is
    // checked.
    EXPECT_EQ(failure([&] { _text(answer, "i"); }),
              "The model answered \"i\" with number instead of text, so its answer could not be read. Ask again.");
    EXPECT_EQ(failure([&] { _optFlag(answer, "word"); }),
              "The model answered \"word\" with text instead of true or false, so its answer could not be read. Ask "
              "again.");
}

TEST(SiftVerdictReading, ReadsLenientlyAndWritesItsKeysInOrder) {
    // The four entries cover a missing n, an entry that is no object, a fractional n with a
    // textual keep, and an unknown key. The second is dropped, which leaves three verdicts.
    const SiftVerdicts read = SiftVerdicts::fromJson(parseJson(
        R"({"verdicts": [{"keep": true, "why": "a tower"}, "not an object", {"n": 2.5, "keep": "true"}, {"n": 3, "keep": true, "extra": 1}]})"));
    ASSERT_EQ(read.verdicts.size(), 3u);
    EXPECT_EQ(read.verdicts[0], (SiftVerdict{0, true, "a tower"})) << "no n reads as row 0, which matches no row";
    // 2.5 rounds up to 3, so this verdict and the next carry the same row number; reading keeps
    // both, in the order given.
    EXPECT_EQ(read.verdicts[1], (SiftVerdict{3, false, ""})) << "a keep given as text reads as false";
    EXPECT_EQ(read.verdicts[2], (SiftVerdict{3, true, ""}));
    // Writing puts out n, keep and why for each verdict, even where the answer left one out, and
    // the unknown "extra" does not come back.
    EXPECT_EQ(dumpCompact(read.toJson()),
              R"({"verdicts":[{"n":0,"keep":true,"why":"a tower"},{"n":3,"keep":false,"why":""},{"n":3,"keep":true,"why":""}]})");
    // An object in place of the array reads as no verdicts rather than as a failure.
    EXPECT_TRUE(SiftVerdicts::fromJson(parseJson(R"({"verdicts": {"n": 1}})")).verdicts.empty());
}

// ---------------------------------------------------------------------------------------
// The listing of the steps

Step stepOf(std::string id, ActionKind action, std::string label) {
    // Fields not set here keep their defaults, so each step below adds just what its own lines in
    // the listing need.
    Step step;
    step.id = std::move(id);
    step.action = action;
    step.label = std::move(label);
    return step;
}

TEST(StepsForModel, EveryKindOfStepIsListedAndTheRepeatMarkReachesEveryDepth) {
    Recording recording;
    // Quotation marks in a label are listed as they are, while those in typed text are escaped;
    // this step and the next hold both cases.
    Step open = stepOf("s1", ActionKind::navigate, "Open \"the\" shop");
    open.url = "https://shop.example/";
    open.urlTo = ValueSource{.value = "https://shop.example/search?q=\"chairs\"", .param = std::nullopt, .secret = std::nullopt};
    Step typed = stepOf("s2", ActionKind::type, "Search");
    typed.text = ValueSource{.value = "oak \"chair\"", .param = std::nullopt, .secret = std::nullopt};
    typed.key = "Enter";
    Step password = stepOf("s3", ActionKind::type, "Password");
    // Once secret is set, the listing writes a fixed phrase in place of the value, even though a
    // value is present.
    password.text = ValueSource{.value = "hunter2", .param = std::nullopt, .secret = "shop-password"};
    Step chose = stepOf("s4", ActionKind::click, "Used");
    chose.choice = ValueSource{.value = "Used", .param = std::nullopt, .secret = std::nullopt};
    // An empty address counts as none: s4 gets no page line.
    chose.url = "";
    Step upload = stepOf("s5", ActionKind::upload, "Photo");
    Step shot = stepOf("s6", ActionKind::shot, "Picture");
    Step reading = stepOf("s7", ActionKind::extract, "Read");
    ExtractField price;
    price.name = "price";
    ExtractField title;
    title.name = "title";
    reading.fields = std::vector<ExtractField>{price, title};
    Step fromOther = stepOf("s8", ActionKind::load, "Rows");
    // The three load steps cover the three sources: another recording, a named file, and neither,
    // which is listed as "a file".
    fromOther.fromRecording = "Search";
    fromOther.into = "item";
    Step fromFile = stepOf("s9", ActionKind::load, "File");
    fromFile.file = ValueSource{.value = "output/rows.json", .param = std::nullopt, .secret = std::nullopt};
    fromFile.into = "row";
    Step anyFile = stepOf("s10", ActionKind::load, "Any");
    anyFile.into = "row";
    Step deep = stepOf("s13", ActionKind::click, "Deep");
    Step inner = stepOf("s12", ActionKind::repeat, "Inner");
    // Steps are copied into their parent's vector, so the nest is built from the inside out; a
    // change to deep after this line would not reach the recording.
    inner.steps = std::vector<Step>{deep};
    Step outer = stepOf("s11", ActionKind::repeat, "Each");
    outer.steps = std::vector<Step>{inner};
    recording.steps = {open, typed, password, chose, upload, shot, reading, fromOther, fromFile, anyFile, outer};

    // An empty line separates the steps and nothing follows the last. The outer repeat s11 has no
    // mark, since it is not inside one; s12 and s13 carry the same single mark although s13 lies
    // two levels down.
    const std::string expected =
        "s1  navigate  \"Open \"the\" shop\"\n  page: https://shop.example/\n  goes to: https://shop.example/search?q=\"chairs\"\n\n"
        "s2  type  \"Search\"\n  typed: \"oak \\\"chair\\\"\"\n  key: Enter\n\n"
        "s3  type  \"Password\"\n  typed: (a password — not recorded)\n\n"
        "s4  click  \"Used\"\n  chooses: \"Used\"\n\n"
        "s5  upload  \"Photo\"\n  uploads files (always an argument)\n\n"
        "s6  shot  \"Picture\"\n  keeps a picture of part of the page\n\n"
        "s7  extract  \"Read\"\n  reads: price, title\n\n"
        "s8  load  \"Rows\"\n  reads rows from whatever \"Search\" wrote most recently into item\n\n"
        "s9  load  \"File\"\n  reads rows from output/rows.json into row\n\n"
        "s10  load  \"Any\"\n  reads rows from a file into row\n\n"
        "s11  repeat  \"Each\"\n\n"
        "s12  repeat  \"Inner\"   [inside a repeat — happens for EVERY item]\n\n"
        "s13  click  \"Deep\"   [inside a repeat — happens for EVERY item]";
    EXPECT_EQ(stepsForModel(recording), expected);
    // Stands apart from the exact comparison, so the secret's value stays barred even if the
    // expected listing is rewritten.
    EXPECT_EQ(stepsForModel(recording).find("hunter2"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Sifting rows

class SiftingRows : public FakeAsker {};

// The bytes are derived from the photograph's name, so a test can tell whether a file was paired
// with the right name. Without a name the row has no image at all.
SiftRow rowOf(std::int64_t number, std::string text, std::optional<std::string> photo = std::nullopt) {
    SiftRow row{.number = number, .text = std::move(text), .image = std::nullopt};
    if (photo) row.image = SiftImage{.name = *photo, .bytes = "bytes of " + *photo};
    return row;
}

TEST_F(SiftingRows, NoRowsAskNothing) {
    // With no rows the result is an empty list made without asking, so no answer is prepared here.
    EXPECT_EQ(run(siftRows("computers", {}, asker())).toJson(), parseJson(R"({"verdicts": []})"));
    EXPECT_TRUE(asked.empty());
}

TEST_F(SiftingRows, TheCaseNamesEachRowsPhotographAndTheFilesGoAlongInRowOrder) {
    // The answer covers two of the five rows. siftRows hands back just those two, without making
    // up verdicts for the others.
    answer = parseJson(R"({"verdicts": [{"n": 1, "keep": true, "why": "a tower"}, {"n": 2, "keep": false, "why": "a monitor"}]})");
    const SiftVerdicts verdicts = run(siftRows("  desktop computers \n", {rowOf(1, "  name: Tower", "001.jpg"),
                                                                          rowOf(2, "  name: Monitor"),
                                                                          rowOf(3, "  name: Laptop", "003.png"),
                                                                          rowOf(4, "  name: Mouse"),
                                                                          rowOf(5, "  name: Desk", "005.jpg")}, asker()));
    EXPECT_EQ(verdicts.verdicts, (std::vector<SiftVerdict>{{1, true, "a tower"}, {2, false, "a monitor"}}));
    ASSERT_EQ(asked.size(), 1u);
    const Question& question = asked.front();
    EXPECT_EQ(question.kind, QuestionKind::sift);
    EXPECT_EQ(question.caseText, review_asker::fixture("sift_case_three_photographs.txt"));
    EXPECT_EQ(question.instruction.find("as a person would, not as a keyword filter") != std::string::npos, true);
    // Rows 2 and 4 have no photograph, so the files of rows 1, 3 and 5 sit at positions 0, 1 and
    // 2: a position in files is not a row number.
    ASSERT_EQ(question.files.size(), 3u);
    EXPECT_EQ(question.files[0], (SiftImage{"001.jpg", "bytes of 001.jpg"}));
    EXPECT_EQ(question.files[1].name, "003.png");
    EXPECT_EQ(question.files[2].name, "005.jpg");
    EXPECT_EQ(question.schema, review_asker::fixtureJson("sift_verdicts_schema.json"));
}

TEST_F(SiftingRows, RowsWithoutPhotographsAreJudgedOnTheirTextAndSendNoFiles) {
    // The numbers 4 and 9 are neither consecutive nor starting at 1, which shows that the case
    // uses each row's own number and not its position.
    run(siftRows("chairs", {rowOf(4, "  name: Oak chair"), rowOf(9, "  name: Table")}, asker()));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().caseText,
              "What they are after, in their words:\n\nchairs\n\nThere are 2 rows.\n\n"
              "Row 4:\n  name: Oak chair\nIt has no photograph.\n\nRow 9:\n  name: Table\nIt has no photograph.\n\n"
              "None of them came with a photograph; judge them on their text.");
    EXPECT_TRUE(asked.front().files.empty());
}

}  // namespace review_frame_test
}  // namespace velka::review
