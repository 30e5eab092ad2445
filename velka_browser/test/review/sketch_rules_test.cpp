// The rules that turn a sketch line into a way of finding its element, and the outline that
// shows the model a fetched answer's shape without its contents.

#include "review/outline.hpp"
#include "review/sketch_lines.hpp"

#include <gtest/gtest.h>

#include "value_cases.hpp"

namespace velka::review {
namespace sketch_rules_test {

// Most of these tests walk a table of inputs and expected results, printing the input or the
// reason when a case fails. The sketch rules build on each other: _wordsOn finds the words of a
// numbered line, _tooParticular judges whether a selector merely repeats such words, and
// lineTarget chooses among the lists that run parallel to the sketch. The outline cases compare
// complete text, so indentation, limits and redaction are checked together.
TEST(ReadsAsAValue, TheSevenShapesWithTheirLetterCaseByTheSharedTable) {
    const auto cases = testing::valueCases();
    // Stops the test when the table is short or empty; otherwise the loop below could pass having
    // checked little or nothing.
    ASSERT_GE(cases.size(), 40u);
    for (const auto& c : cases) EXPECT_EQ(readsAsAValue(c.text), c.value) << c.text;
}

TEST(TooParticular, ASelectorThatEmbedsItsOwnValue) {
    // Seventeen characters once its runs of white space are one space each.
    const std::string words17 = "Oak  chair   for sal";
    struct Case {
        std::string selector;
        std::string words;
        bool particular;
        std::string why;
    };
    // Long words count as contained when their first 12 characters are. "Oak chair for sal" begins
    // with "Oak chair fo", so a selector ending at "f" falls one character short and one ending at
    // "fo" matches.
    const std::vector<Case> cases{
        {"span[aria-label=\"Rated 4.9 out of 5\"]", "", true, "the selector itself reads as a value"},
        {"a[title=\"Oak chair\"]", "Oak   chair", true, "runs of white space compare as one space"},
        {"a[title=\"Pine chair\"]", "Oak chair", false, "other words"},
        {"a[title=\"ab\"]", "ab", false, "words of two characters never make it particular"},
        {"a[title=\"Oak chair for sale in town\"]", "Oak chair for sale in town today", true,
         "long words: their first 12 characters are enough"},
        {"a[title=\"Oak chair f\"]", words17, false, "their first eleven characters are not"},
        {"a[title=\"Oak chair fo\"]", words17, true, "their first twelve characters are"},
        {"a[title=\"Oak chair\"]", "Oak chair for", false, "thirteen characters are not contained and 12 are not there"},
        {"", "Oak chair", false, "an empty selector contains nothing"},
    };
    for (const Case& c : cases) EXPECT_EQ(_tooParticular(c.selector, c.words), c.particular) << c.why;
}

TEST(SketchLines, WordsAndEntriesByLineNumber) {
    // Lines are found by the number in brackets, not by position: "[12]" is the fifth line here.
    const std::string sketch = "[0] div.card\n[1]   h2  \"Oak chair\"  \n[2]   span  \"say \"hi\" \"\n[3]   img\n[12]  p  \"twelve\"";
    EXPECT_EQ(_wordsOn(sketch, 1), "Oak chair") << "trailing white space is allowed";
    EXPECT_EQ(_wordsOn(sketch, 2), " ") << "the words lie between the last two quotation marks";
    // The last two marks on that line are the one after hi and the closing one, with a single
    // space between them.
    EXPECT_EQ(_wordsOn(sketch, 3), "");
    EXPECT_EQ(_wordsOn(sketch, 0), "");
    EXPECT_EQ(_wordsOn(sketch, 12), "twelve");
    EXPECT_EQ(_wordsOn(sketch, 7), "");
    EXPECT_EQ(_wordsOn(sketch, -1), "");
    const std::vector<std::string> list{"a", "", "c"};
    EXPECT_EQ(_at(list, 0), "a");
    // An empty entry counts as missing, just like an index past the end or below zero, so callers
    // have one case to handle.
    EXPECT_EQ(_at(list, 1), std::nullopt);
    EXPECT_EQ(_at(list, 3), std::nullopt);
    EXPECT_EQ(_at(list, -1), std::nullopt);
}

TEST(SketchLines, ALineTargetPrefersThePathOverAParticularHandle) {
    // The three lists are indexed by the sketch's line number, and an empty string means that line
    // has no such selector.
    const SketchLists lists{
        .sketch = "[0] div\n[1]   span  \"4.9 out of 5\"\n[2]   span  \"Oak chair\"\n[3]   img",
        .handles = {"div", "span[aria-label=\"4.9 out of 5\"]", "span.title", ""},
        .wide = {"", "", "span.all-titles", ""},
        .paths = {"", ":scope > span:nth-of-type(1)", "", ""},
    };
    struct Case {
        std::int64_t line;
        bool many;
        std::optional<std::string> selector;
    };
    const std::vector<Case> cases{
        {1, false, ":scope > span:nth-of-type(1)"},
        {2, false, "span.title"},
        {2, true, "span.all-titles"},
        {0, true, "div"},
        {3, false, std::nullopt},
        {-1, false, std::nullopt},
        {9, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto target = lineTarget(c.line, c.many, lists);
        // Has to stop the test on a mismatch, because the next line reads c.selector whenever
        // there is a target.
        ASSERT_EQ(target.has_value(), c.selector.has_value()) << c.line;
        if (target) EXPECT_EQ(*target, (Target{TargetKind::css, *c.selector, 1})) << c.line;
    }
    SketchLists noPath = lists;
    noPath.paths = {};
    EXPECT_EQ(lineTarget(1, false, noPath)->value, "span[aria-label=\"4.9 out of 5\"]") << "the handle when there is no path";
}

TEST(SketchLines, ReadIsTextUnlessMarkupOrAnAttributeIsNamed) {
    // The match is exact and case-sensitive: "HTML" and unknown words fall back to the default
    // read, and what follows "attr:" becomes the attribute's name.
    EXPECT_EQ(readOf("html"), (ExtractRead{ExtractReadKind::html, std::nullopt}));
    EXPECT_EQ(readOf("attr:src"), (ExtractRead{ExtractReadKind::attr, "src"}));
    EXPECT_EQ(readOf("text"), ExtractRead{});
    EXPECT_EQ(readOf("value"), ExtractRead{});
    EXPECT_EQ(readOf("HTML"), ExtractRead{});
}

TEST(Outline, ShowsTheShapeBoundedAndWithoutCredentials) {
    struct Case {
        Json value;
        int depth;
        std::string shown;
    };
    const std::string fifty(50, 'x');
    // Depth sets both the indent, two spaces a level, and the limit: at depth 6 there is only an
    // ellipsis, so seven nested arrays show six. Text is cut to 40 characters. A credential-like
    // key is recognised in any of the letter cases used here, and it hides the examples of
    // everything beneath it, such as the id inside "Session", while the kinds stay visible.
    const std::vector<Case> cases{
        {parseJson(R"({"items": [{"n": 4.0, "t": ")" + fifty + R"("}]})"), 0,
         "items:\n  [ 1 of:\n    n: number  e.g. 4\n    t: string  e.g. \"" + std::string(40, 'x') + "…\"\n  ]"},
        {Json::array(), 0, "[]  (empty)"},
        {Json::array(), 2, "    []  (empty)"},
        {Json::object(), 1, "  {}"},
        {Json(nullptr), 0, "null"},
        {Json(2.5), 0, "number  e.g. 2.5"},
        {Json(true), 0, "boolean  e.g. true"},
        {Json("a \"b\""), 0, "string  e.g. \"a \\\"b\\\"\""},
        {parseJson(R"({"a": null, "b": false, "c": {}, "d": []})"), 0,
         "a: null\nb: boolean  e.g. false\nc:\n  {}\nd:\n  []  (empty)"},
        {Json(1), 6, "            …"},
        {parseJson(R"([[[[[[[1]]]]]]])"), 0,
         "[ 1 of:\n  [ 1 of:\n    [ 1 of:\n      [ 1 of:\n        [ 1 of:\n          [ 1 of:\n            …\n          ]\n        ]\n      ]\n    ]\n  ]\n]"},
        {parseJson(R"({"accessToken": "abc", "user": {"name": "Ann", "Session": {"id": 42, "ok": true}},
                       "AUTH": ["x"], "cookies": null, "title": "Oak"})"),
         0,
         "accessToken: string  e.g. [redacted]\nuser:\n  name: string  e.g. \"Ann\"\n  Session:\n    id: number  e.g. [redacted]\n"
         "    ok: boolean  e.g. [redacted]\nAUTH:\n  [ 1 of:\n    string  e.g. [redacted]\n  ]\ncookies: null\n"
         "title: string  e.g. \"Oak\""},
    };
    for (const Case& c : cases) EXPECT_EQ(outline(c.value, c.depth), c.shown) << dumpCompact(c.value);

    // Needs the keys in insertion order. Sorted as text, "k4" and "k40" would come right after
    // "k39", and k40 would be among the first 40.
    Json fifty_keys = Json::object();
    for (int i = 0; i < 50; ++i) fifty_keys["k" + std::to_string(i)] = i;
    const std::string shown = outline(fifty_keys);
    // 39 line breaks with none at the end make 40 lines, k0 to k39, so no line is added for the
    // keys left out.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 39);
    EXPECT_NE(shown.find("k39: number  e.g. 39"), std::string::npos);
    EXPECT_EQ(shown.find("k40"), std::string::npos);
}

}  // namespace sketch_rules_test
}  // namespace velka::review
