/*
 * Cuts source text into coloured tokens and compares them with hand-written lists, then feeds
 * random text to the highlighter to check what must hold for every input. The table fixes the
 * rules for Python, JSON and YAML; the random test holds them to a few invariants, above all that
 * the token texts joined in order give back the input byte for byte.
 */
#include "formats/highlight.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace velka {

// Lets gtest print a token readably when a comparison fails. gtest finds it by argument-dependent
// lookup, so it has to stand in Token's own namespace and not in highlight_test.
void PrintTo(const Token& token, std::ostream* os) {
    *os << "{" << static_cast<int>(token.kind) << ", \"" << token.text << "\"}";
}

namespace highlight_test {

using K = TokenKind;
using Tokens = std::vector<Token>;

TEST(Highlight, LanguageByFileName) {
    EXPECT_EQ(languageOf("MAIN.PY"), Language::python);
    EXPECT_EQ(languageOf("script.json"), Language::json);
    EXPECT_EQ(languageOf("config.yml"), Language::yaml);
    EXPECT_EQ(languageOf("config.YAML"), Language::yaml);
    EXPECT_EQ(languageOf("notes.txt"), Language::text);
    // Only what follows the last dot decides, without regard to case: a bare "py" has no
    // extension, and "main.py.bak" ends in one that is not known.
    EXPECT_EQ(languageOf("py"), Language::text);
    EXPECT_EQ(languageOf("main.py.bak"), Language::text);
}

TEST(Highlight, PlainTextIsOneToken) {
    EXPECT_EQ(highlight("x = 1 # \"no\"", Language::text), (Tokens{{K::plain, "x = 1 # \"no\""}}));
    // Plain text gives one token even when it is empty, while the other languages give no tokens
    // for an empty input. The random test allows for this difference.
    EXPECT_EQ(highlight("", Language::text), (Tokens{{K::plain, ""}}));
    EXPECT_EQ(highlight("", Language::python), Tokens{});
    EXPECT_EQ(highlight("", Language::json), Tokens{});
}

struct HighlightCase {
    const char* text;
    Language language;
    Tokens tokens;
};

TEST(Highlight, CutsSourcesIntoTokens) {
    // Some rows differ by one character to show where a rule ends. An escaped line break splits a
    // Python string: in the row with b, the b after the break is read as a string prefix, giving
    // b\", while in the row with c, which is no prefix, the c stays plain. A key may have one
    // space before its colon in YAML and two in JSON; with one more it is no key. A string prefix
    // counts only as a whole word, so buf'x' leaves buf plain.
    const HighlightCase cases[] = {
        {R"(print("hi") # say)", Language::python,
         {{K::call, "print"}, {K::plain, "("}, {K::string, "\"hi\""}, {K::plain, ") "}, {K::comment, "# say"}}},
        {"x1 = 10", Language::python, {{K::plain, "x1 = "}, {K::number, "10"}}},
        {"abc123", Language::python, {{K::plain, "abc123"}}},
        {"1_000.5", Language::python, {{K::number, "1_000.5"}}},
        {"3.x", Language::python, {{K::number, "3"}, {K::plain, ".x"}}},
        {"3x", Language::python, {{K::plain, "3x"}}},
        {"3_", Language::python, {{K::number, "3_"}}},
        {"3_a", Language::python, {{K::plain, "3_a"}}},
        {"a.5", Language::python, {{K::plain, "a."}, {K::number, "5"}}},
        {R"(f"{a}")", Language::python, {{K::string, R"(f"{a}")"}}},
        {"rb'x'", Language::python, {{K::string, "rb'x'"}}},
        {"buf'x'", Language::python, {{K::plain, "buf"}, {K::string, "'x'"}}},
        {"\"abc\nx", Language::python, {{K::string, "\"abc"}, {K::plain, "\nx"}}},
        {"'a\\'b' c", Language::python, {{K::string, "'a\\'b'"}, {K::plain, " c"}}},
        {"\"a\\\nb\"", Language::python, {{K::string, "\"a"}, {K::plain, "\\\n"}, {K::string, "b\""}}},
        {"\"a\\\nc\"", Language::python, {{K::string, "\"a"}, {K::plain, "\\\nc"}, {K::string, "\""}}},
        {"\"a\rb\"", Language::python, {{K::string, "\"a\rb\""}}},
        {"'''doc\nstill", Language::python, {{K::string, "'''doc\nstill"}}},
        {"\"\"\"doc\"\"\"\nx", Language::python, {{K::string, "\"\"\"doc\"\"\""}, {K::plain, "\nx"}}},
        {"def f(x): return None", Language::python,
         {{K::keyword, "def"}, {K::plain, " "}, {K::call, "f"}, {K::plain, "(x): "}, {K::keyword, "return"},
          {K::plain, " "}, {K::keyword, "None"}}},
        {"if(x) true", Language::python, {{K::keyword, "if"}, {K::plain, "(x) true"}}},
        {"name: x", Language::python, {{K::plain, "name: x"}}},
        {R"({"name": "Ada", "n": 1, "ok": true})", Language::json,
         {{K::plain, "{"}, {K::key, "\"name\""}, {K::plain, ": "}, {K::string, "\"Ada\""}, {K::plain, ", "},
          {K::key, "\"n\""}, {K::plain, ": "}, {K::number, "1"}, {K::plain, ", "}, {K::key, "\"ok\""},
          {K::plain, ": "}, {K::keyword, "true"}, {K::plain, "}"}}},
        {R"(# {"a":1})", Language::json, {{K::plain, "# {"}, {K::key, "\"a\""}, {K::plain, ":"}, {K::number, "1"}, {K::plain, "}"}}},
        {R"(["a"  :, "b"   :, None(1)])", Language::json,
         {{K::plain, "["}, {K::key, "\"a\""}, {K::plain, "  :, "}, {K::string, "\"b\""}, {K::plain, "   :, None("},
          {K::number, "1"}, {K::plain, ")]"}}},
        {"name: Ada # who", Language::yaml, {{K::key, "name"}, {K::plain, ": Ada "}, {K::comment, "# who"}}},
        {"name  : x", Language::yaml, {{K::plain, "name  : x"}}},
        {"name : x", Language::yaml, {{K::key, "name"}, {K::plain, " : x"}}},
        {"'a b': null\n- on", Language::yaml,
         {{K::key, "'a b'"}, {K::plain, ": "}, {K::keyword, "null"}, {K::plain, "\n- on"}}},
        {"a:\n  b: 2", Language::yaml, {{K::key, "a"}, {K::plain, ":\n  "}, {K::key, "b"}, {K::plain, ": "}, {K::number, "2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(highlight(c.text, c.language), c.tokens) << c.text;
}

TEST(Highlight, NonAsciiStaysInsideItsToken) {
    // U+00A0 is white space, so the key's colon is close enough; U+2028 ends an escape.
    EXPECT_EQ(highlight("\"ä\"\xC2\xA0: 1", Language::json),
              (Tokens{{K::key, "\"ä\""}, {K::plain, "\xC2\xA0: "}, {K::number, "1"}}));
    EXPECT_EQ(highlight("\"a\\\xE2\x80\xA8\"", Language::python),
              (Tokens{{K::string, "\"a"}, {K::plain, "\\\xE2\x80\xA8"}, {K::string, "\""}}));
    EXPECT_EQ(highlight("x = '😀' # é", Language::python),
              (Tokens{{K::plain, "x = "}, {K::string, "'😀'"}, {K::plain, " "}, {K::comment, "# é"}}));
}

TEST(Highlight, TokensJoinedGiveBackAnyInput) {
    // The pieces are chosen to collide: quotes, escapes, line ends, string prefixes, digits with
    // underscores, and broken UTF-8 such as a lone FF or a cut three-byte sequence.
    const std::vector<std::string> pieces{
        "\"", "'", "\"\"\"", "'''", "#", "\\", "\n", "\r", ":", " ", "  ", "\t", "_", "a", "Z", "9", "0", ".",
        "(", ")", "r", "b", "f", "u", "def", "None", "true", "null", "é", "😀", "\xE2\x80\xA8", "\xC2\xA0",
        "\xFF", "\xE2\x80", "1_0", "3.5"};
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(2109);
    // Both ends of the distribution are included, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(rng); n > 0; --n) text += pieces[pick(rng)];
        for (Language language : {Language::python, Language::json, Language::yaml, Language::text}) {
            const auto tokens = highlight(text, language);
            std::string joined;
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                joined += tokens[i].text;
                // Language::text may return a single empty token; in the other languages an empty
                // token would be a mistake in the cutting.
                if (language != Language::text) {
                    ASSERT_FALSE(tokens[i].text.empty()) << text;
                }
                if (i > 0) {
                    // Neighbouring plain stretches must be merged into one token.
                    ASSERT_FALSE(tokens[i].kind == K::plain && tokens[i - 1].kind == K::plain) << text;
                }
                if (tokens[i].kind == K::comment) {
                    // A comment ends before the line break, which belongs to the token after it.
                    ASSERT_EQ(tokens[i].text.find('\n'), std::string::npos) << text;
                }
            }
            // Nothing may be lost, added or reordered, not even bytes that are not valid UTF-8.
            // The assertion ends the test at the first failure, and so prints one failing text
            // instead of thousands.
            ASSERT_EQ(joined, text) << static_cast<int>(language);
        }
    }
}

}  // namespace highlight_test
}  // namespace velka
