// The keyboard's tables and the rhythm of typing, without a browser.

#include "playback/typing.hpp"

#include "playback/player_parts.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace velka::browser {
namespace typing_test {

// Checks key lookup, keystroke delays, text splitting and value formatting by calling plain
// functions directly. The key tests go from the full table to lookup by name, then to the wider
// table with short names and the modifier lookup. The delay tests pass their own source of random
// numbers into keyDelay, first scripted draws with exact results, then a seeded generator checked
// only against ranges. The tests share no state, so they can run in any order.
TEST(Keys, TheUsTableHoldsTheHundredAndFiftyNamedKeysOnce) {
    const auto& keys = usKeys();
    EXPECT_EQ(keys.size(), 150u);
    // The set drops repeats, so matching counts of 150 for rows and for distinct names mean that
    // no name occurs twice.
    std::set<std::string> names;
    for (const auto& [name, key] : keys) names.insert(name);
    EXPECT_EQ(names.size(), 150u);
    for (const char* name : {"Power", "Eject", "Abort", "Help", "F1", "F24", "Numpad9", "Digit0", "KeyZ", "ZoomOut", "EraseEof",
                             "MediaPlayPause", "Props", "AltGraph", "NumpadEqual", "ContextMenu"})
        EXPECT_TRUE(names.count(name)) << name;
}

TEST(Keys, TellingRowsFollowTheUsLayout) {
    // An empty optional is an expectation too: the key must have no such value, since all the
    // fields are compared for every row.
    struct Case {
        std::string name;
        int keyCode;
        std::string key;
        std::string code;
        KeyLocation location;
        std::optional<std::string> text;
        std::optional<std::string> shiftKey;
        std::optional<int> shiftKeyCode;
    };
    using L = KeyLocation;
    // The numpad digit rows hold the navigation key as the plain value and the digit as the
    // shifted one, with a shifted key code of 96 plus the digit: Numpad5 gives 12 plain and 101
    // shifted. Letters and top-row digits change only their character under shift, so their
    // shifted code stays empty.
    const std::vector<Case> cases{
        {"Enter", 13, "Enter", "Enter", L::standard, "\r", std::nullopt, std::nullopt},
        {"NumpadEnter", 13, "Enter", "NumpadEnter", L::numpad, "\r", std::nullopt, std::nullopt},
        {"Space", 32, " ", "Space", L::standard, " ", std::nullopt, std::nullopt},
        {"Backspace", 8, "Backspace", "Backspace", L::standard, std::nullopt, std::nullopt, std::nullopt},
        {"Shift", 16, "Shift", "ShiftLeft", L::left, std::nullopt, std::nullopt, std::nullopt},
        {"ShiftLeft", 16, "Shift", "ShiftLeft", L::left, std::nullopt, std::nullopt, std::nullopt},
        {"Control", 17, "Control", "ControlLeft", L::left, std::nullopt, std::nullopt, std::nullopt},
        {"Alt", 18, "Alt", "AltLeft", L::left, std::nullopt, std::nullopt, std::nullopt},
        {"Meta", 91, "Meta", "MetaLeft", L::left, std::nullopt, std::nullopt, std::nullopt},
        {"Open", 43, "Execute", "Open", L::standard, std::nullopt, std::nullopt, std::nullopt},
        {"Execute", 43, "Execute", "Open", L::standard, std::nullopt, std::nullopt, std::nullopt},
        {"Numpad0", 45, "Insert", "Numpad0", L::numpad, std::nullopt, "0", 96},
        {"Numpad5", 12, "Clear", "Numpad5", L::numpad, std::nullopt, "5", 101},
        {"Numpad8", 38, "ArrowUp", "Numpad8", L::numpad, std::nullopt, "8", 104},
        {"KeyA", 65, "a", "KeyA", L::standard, "a", "A", std::nullopt},
        {"KeyZ", 90, "z", "KeyZ", L::standard, "z", "Z", std::nullopt},
        {"Digit1", 49, "1", "Digit1", L::standard, "1", "!", std::nullopt},
        {"Digit0", 48, "0", "Digit0", L::standard, "0", ")", std::nullopt},
        {"F12", 123, "F12", "F12", L::standard, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto key = namedKey(c.name);
        // Stops the test on a missing name, because the checks below dereference the result.
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(key->keyCode, c.keyCode) << c.name;
        EXPECT_EQ(key->key, c.key) << c.name;
        EXPECT_EQ(key->code, c.code) << c.name;
        EXPECT_EQ(key->location, c.location) << c.name;
        EXPECT_EQ(key->text, c.text) << c.name;
        EXPECT_EQ(key->shiftKey, c.shiftKey) << c.name;
        EXPECT_EQ(key->shiftKeyCode, c.shiftKeyCode) << c.name;
    }
    // Names are looked up ignoring letter case and spaces; single characters are not names.
    EXPECT_EQ(namedKey("page down")->code, "PageDown");
    EXPECT_EQ(namedKey("ARROWLEFT")->keyCode, 37);
    EXPECT_FALSE(namedKey("a"));
    // The short name is found through keysByName(), not through namedKey().
    EXPECT_FALSE(namedKey("esc"));
}

TEST(Keys, ShortNamesAndModifiers) {
    const auto& table = keysByName();
    // Seven more than the 150 of usKeys(), as many as the short names read below: esc, return,
    // del, up, down, left and right.
    EXPECT_EQ(table.size(), 157u);
    EXPECT_EQ(table.at("esc").key, "Escape");
    EXPECT_EQ(table.at("esc").keyCode, 27);
    EXPECT_EQ(table.at("return").text, "\r");
    EXPECT_EQ(table.at("del").keyCode, 46);
    EXPECT_EQ(table.at("up").keyCode, 38);
    EXPECT_EQ(table.at("down").keyCode, 40);
    EXPECT_EQ(table.at("left").keyCode, 37);
    EXPECT_EQ(table.at("right").keyCode, 39);
    EXPECT_EQ(table.at("pagedown").code, "PageDown");
    for (const char* name : {"control", "ctrl"}) EXPECT_EQ(modifierKey(name)->code, "ControlLeft");
    for (const char* name : {"meta", "command", "cmd"}) EXPECT_EQ(modifierKey(name)->keyCode, 91);
    EXPECT_EQ(modifierKey("shift")->keyCode, 16);
    EXPECT_EQ(modifierKey("alt")->keyCode, 18);
    EXPECT_FALSE(modifierKey("hyper"));
    EXPECT_FALSE(modifierKey("Shift"));  // looked up in lower case by the caller
}

TEST(Typing, KeyDelayIsSixtyToOneEightyPlusAPauseAfterSpacesAndPunctuation) {
    // The draws are given in order: base, chance, pause.
    struct Case {
        std::string character;
        std::vector<double> draws;
        std::int64_t delay;
    };
    // The base is 60 + 120 × draw. A low chance draw, 0.149 but not 0.2, adds a pause of 300 + 600
    // × draw. For "?" that is 60 + 30, then 300 + 300, so 690.
    const std::vector<Case> cases{
        {"a", {0.0}, 60},
        {"a", {0.999999}, 180},
        {"a", {0.5}, 120},
        {"a", {0.0125}, 62},  // 61.5 rounds half away from zero
        {" ", {0.0, 0.2}, 60},
        {" ", {0.0, 0.1, 0.0}, 360},
        {".", {1.0 - 1e-9, 0.149, 1.0 - 1e-9}, 1080},
        {"?", {0.25, 0.0, 0.5}, 690},
        {"x", {0.25}, 90},  // no second draw for a letter
        {"\n", {0.0, 0.0, 0.0}, 360},
    };
    for (const auto& c : cases) {
        std::size_t next = 0;
        // at() throws if keyDelay asks for more draws than the row holds, and the count below
        // catches it asking for fewer.
        const auto delay = keyDelay(c.character, [&] { return c.draws.at(next++); });
        EXPECT_EQ(delay, c.delay) << c.character;
        EXPECT_EQ(next, c.draws.size()) << c.character;
    }
}

TEST(Typing, ASeededRhythmStaysInsideItsBoundsAndPausesAboutOneTimeInSeven) {
    // The fixed seed makes the engine give the same sequence on each run, so the counts below do
    // not vary from run to run.
    std::mt19937_64 seeded(20240501);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto random = [&] { return uniform(seeded); };
    int pauses = 0;
    for (int round = 0; round < 4000; ++round) {
        const auto letter = keyDelay("k", random);
        ASSERT_GE(letter, 60);
        ASSERT_LE(letter, 180);
        const auto space = keyDelay(" ", random);
        ASSERT_GE(space, 60);
        ASSERT_LE(space, 1080);
        // The base ends at 180 and a pause adds at least 300, so a longer delay must contain a
        // pause and cannot be below 60 + 300 = 360.
        if (space > 180) {
            ASSERT_GE(space, 360);
            ++pauses;
        }
    }
    // The limits lie evenly around 600, which is 15 percent of the 4000 spaces.
    EXPECT_GT(pauses, 450);
    EXPECT_LT(pauses, 750);
}

TEST(Typing, CharactersKeepSurrogatePairsWhole) {
    // The parentheses around the expected vector keep the macro from splitting its arguments at
    // the commas inside the braces.
    EXPECT_EQ(characters("a b"), (std::vector<std::string>{"a", " ", "b"}));
    EXPECT_EQ(characters("é😀!"), (std::vector<std::string>{"é", "😀", "!"}));
    EXPECT_TRUE(characters("").empty());
}

TEST(Values, AreWrittenTheWayAPageScriptWritesThem) {
    struct Case {
        Json value;
        std::string text;
    };
    // Null is written differently by position: alone it gives "undefined", inside an array an
    // empty string. Nested arrays run together without brackets, and a whole double such as 2.0
    // loses its fraction.
    const std::vector<Case> cases{
        {Json(2.0), "2"},       {Json(2.5), "2.5"},  {Json::array({1, nullptr, "a"}), "1,,a"},
        {Json(nullptr), "undefined"}, {Json{{"a", 1}}, "[object Object]"}, {Json(true), "true"},
        {Json("text"), "text"}, {Json(-7), "-7"},   {Json::array({Json::array({1, 2}), 3}), "1,2,3"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsString(c.value), c.text) << c.value.dump();
}

}  // namespace typing_test
}  // namespace velka::browser
