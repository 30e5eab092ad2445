#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace velka {
namespace regex_test {

struct JsCase {
    const char* pattern;
    const char* flags;
    const char* text;
    std::optional<std::string> match;  // what JavaScript's exec gives, none for no match
    long index;                         // byte offset of the match, -1 for none
};

// Results taken from node's RegExp for the same pattern, flags and text.
const JsCase kJavaScriptResults[] = {
    {"\\d+", "", "ab١٢34", "34", 6},
    {"\\w+", "", "héllo_1", "h", 0},
    {"\\bcat\\b", "", "écat", "cat", 2},
    {"\\bcat\\b", "", "a cat!", "cat", 2},
    {"^a.c$", "", "a\x0a""c", std::nullopt, -1},
    {"^a.c$", "s", "a\x0a""c", "a\x0a""c", 0},
    {"end$", "", "the end\x0a""", std::nullopt, -1},
    {"end$", "m", "the end\x0a""next", "end", 4},
    {"^next", "m", "the end\x0a""next", "next", 8},
    {"\\s+", "", "a ﻿b", " ﻿", 1},
    {"[\\d-z]+", "", "5-z", "5-z", 0},
    {"a{2}", "", "caaat", "aa", 1},
    {"a{", "", "a{", "a{", 0},
    {"x}", "", "x}", "x}", 0},
    {"[^]+", "", "a\x0a""b", "a\x0a""b", 0},
    {"[]", "", "abc", std::nullopt, -1},
    {"(?<year>\\d{4})-(\\d{2})", "", "on 2026-12 now", "2026-12", 3},
    {"(a)|(b)", "", "b", "b", 0},
    {"HELLO", "i", "say hello", "hello", 4},
    {"\\u0041\\x42", "", "zAB", "AB", 1},
    {"[\\w.]+@[a-z]+", "", "me.x@host", "me.x@host", 0},
    {"\\v", "", "a\x0b""b", "\x0b""", 1},
    {"[&&]", "", "a&b", "&", 1},
    {"#x", "", "a#x", "#x", 1},
    {"(?<=\\$)\\d+", "", "cost $42", "42", 6},
    {"\\$", "", "a$", "$", 1},
    {"[$]", "", "a$", "$", 1},
    {"a b", "", "xa by", "a b", 1},
    {"\\B\\w", "", "ab", "b", 1},
    {"\\p", "", "p", "p", 0},
    {"\\.", "", "a.b", ".", 1},
    {"[\\]]", "", "x]", "]", 1},
    {"[:a:]", "", ":", ":", 0},
    {"(?:ab)+", "", "ababx", "abab", 0},
    {"x*", "", "yyy", "", 0},
    {"café", "i", "CAFÉ", "CAFÉ", 0},
    {"\\u{1F600}", "u", "a😀", "😀", 1},
    {"[{]", "", "{", "{", 0},
};

TEST(RegexMatchesJavaScript, FirstMatchAndPositionAgreeWithNode) {
    for (const auto& c : kJavaScriptResults) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " flags " + c.flags);
        auto flags = RegexFlags::parse(c.flags);
        ASSERT_TRUE(flags);
        auto re = Regex::compile(c.pattern, *flags);
        ASSERT_TRUE(re) << "did not compile";
        auto m = re->search(c.text);
        if (!c.match) {
            EXPECT_FALSE(m) << "matched " << m->text();
            continue;
        }
        ASSERT_TRUE(m) << "no match; ICU pattern " << re->icuPattern();
        EXPECT_EQ(m->text(), *c.match);
        EXPECT_EQ(static_cast<long>(m->start), c.index);
    }
}

TEST(RegexGroups, GroupsThatDidNotTakePartAreNone) {
    auto m = Regex::constant("(a)|(b)").search("b");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->groups.size(), 3u);
    EXPECT_FALSE(m->groups[1]);
    EXPECT_EQ(m->groups[2], "b");
}

TEST(RegexGroups, ANamedGroupIsFoundByItsName) {
    const Regex re = Regex::constant(R"((?<label>[a-z]+):\s*(?<take>\d+)?)");
    EXPECT_EQ(re.groupNumber("label"), 1u);
    EXPECT_EQ(re.groupNumber("take"), 2u);
    EXPECT_FALSE(re.groupNumber("other"));
    const auto found = re.search("price: 42");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->groups.at(*re.groupNumber("take")), "42");
    EXPECT_FALSE(Regex::constant("(a)(b)").groupNumber("take"));
}

TEST(RegexSearchAll, FindsEveryMatchLeftToRight) {
    auto all = Regex::constant("\\d+").searchAll("a1 b22 c333");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].text(), "1");
    EXPECT_EQ(all[2].text(), "333");
    EXPECT_EQ(all[2].start, 8u);
}

// Expected texts from JavaScript's String.prototype.replace with a global pattern and a
// function giving the replacement.
TEST(RegexReplace, ReplacesEveryMatchAsJavaScriptDoes) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* with;
        const char* expected;
    };
    const Case cases[] = {
        {"\\d+", "a1 b22 c333", "#", "a# b# c#"},
        {"x*", "abc", "-", "-a-b-c-"},  // empty matches between every character
        {"\u00e9+", "caf\u00e9\u00e9!", "_", "caf_!"},
        {"\\.", "a.b", "$&", "a$&b"},  // the replacement is taken as it is
        {"[\\r\\n]+", "line one\r\n\nline two", " ", "line one line two"},
        {"q", "no match here", "!", "no match here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Regex::constant(c.pattern).replace(c.text, c.with), c.expected);
    }
}

TEST(RegexReplace, AFunctionSeesEachMatchWithItsGroups) {
    auto swap = [](const RegexMatch& m) { return *m.groups[2] + *m.groups[1]; };
    auto swapped = Regex::constant("(\\w)(\\d)").replace("a1 b2", swap);
    EXPECT_EQ(swapped, "1a 2b");
}

TEST(RegexFullMatch, MatchesOnlyTheWholeText) {
    auto re = Regex::constant("(\\d{1,2}):(\\d{2})");
    EXPECT_TRUE(re.fullMatch("9:05"));
    EXPECT_FALSE(re.fullMatch("9:05 pm"));
}

TEST(RegexFromOutside, InvalidPatternsDoNotCompile) {
    for (const char* bad : {"(", "[a", "a)", "(?P<x>a)", "\\", "*a"}) {
        EXPECT_FALSE(Regex::compile(bad, {}, kOutsidePatternLimits)) << bad;
    }
}

TEST(RegexFromOutside, CatastrophicBacktrackingRunsOutOfTimeAsNoMatch) {
    // Without a limit this search would take about 2^40 steps: that it answers at all is the
    // limit's doing. The same pattern on text it matches still matches.
    auto re = Regex::compile("(a+)+$", {}, RegexLimits{.timeLimitMs = 100, .maxInputUnits = 1000});
    ASSERT_TRUE(re);
    std::string text(40, 'a');
    EXPECT_TRUE(re->test(text));
    text += '!';
    EXPECT_FALSE(re->test(text));
    EXPECT_FALSE(re->search(text));
}

TEST(RegexFromOutside, InputIsCappedAtTheLimit) {
    auto re = Regex::compile("needle", {}, kOutsidePatternLimits);
    ASSERT_TRUE(re);
    std::string text(100000, 'x');
    EXPECT_FALSE(re->test(text + "needle"));
    EXPECT_TRUE(re->test("needle" + text));
}

TEST(RegexFlags, UnknownLettersAreRefused) {
    EXPECT_FALSE(RegexFlags::parse("q"));
    auto f = RegexFlags::parse("gim");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->ignoreCase);
    EXPECT_TRUE(f->multiline);
    EXPECT_FALSE(f->dotAll);
}

}  // namespace regex_test
}  // namespace velka
