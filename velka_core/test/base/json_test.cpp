/*
 * Pins how JSON is parsed and dumped, and the two families of field readers: the strict ones throw
 * on a wrong type, the lenient ones treat it as missing.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace json_test {

// Arrays inside one another: nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, RefusesNestingDeeperThanTheLimit) {
    // Together with the 64 below this leaves the exact limit open, anywhere from 64 to 99.
    EXPECT_THROW(parseJson(nested(100)), JsonParseError);
    EXPECT_FALSE(tryParseJson(nested(100)));
    EXPECT_NO_THROW(parseJson(nested(64)));
}

TEST(JsonParse, KeepsKeyOrderAndIntegersApartFromDoubles) {
    // "z" comes first on purpose: an object sorted by key would put "a" in front. The 2.0 must
    // also keep its decimal when dumped.
    Json v = parseJson(R"({"z":2,"a":2.0})");
    EXPECT_EQ(v.begin().key(), "z");
    EXPECT_TRUE(v["z"].is_number_integer());
    EXPECT_TRUE(v["a"].is_number_float());
    EXPECT_EQ(dumpCompact(v), R"({"z":2,"a":2.0})");
}

TEST(JsonParse, TextThatIsNotJsonIsRefusedWithASentence) {
    try {
        parseJson("{nope");
        // Reached if parseJson does not throw, which would otherwise pass unnoticed.
        FAIL();
    } catch (const JsonParseError& e) {
        EXPECT_NE(std::string(e.what()).find("not valid JSON"), std::string::npos);
    }
}

TEST(JsonDump, InvalidUtf8IsWrittenWithoutAThrow) {
    // Neither byte can occur in UTF-8. Each is replaced by U+FFFD, the bytes EF BF BD expected
    // below.
    Json v = {{"name", std::string("bad \xff\xfe byte")}};
    std::string out;
    EXPECT_NO_THROW(out = dumpFile(v));
    EXPECT_EQ(out, "{\n  \"name\": \"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\"\n}\n");
}

TEST(JsonDump, FileFormHasTwoSpacesAndAFinalLineBreak) {
    Json v = {{"a", Json::array({1, 2})}};
    EXPECT_EQ(dumpFile(v), "{\n  \"a\": [\n    1,\n    2\n  ]\n}\n");
}

TEST(JsonStrictReaders, MissingOrNullTakesTheDefaultAndWrongTypeThrows) {
    Json v = parseJson(R"({"name":"x","n":3,"none":null,"flag":true})");
    EXPECT_EQ(strictText(v, "name"), "x");
    EXPECT_EQ(strictText(v, "missing", "d"), "d");
    EXPECT_EQ(strictText(v, "none", "d"), "d");
    // The default is for missing or null values; a number where text belongs is an error.
    EXPECT_THROW(strictText(v, "n"), TypeError);
    EXPECT_FALSE(strictOptText(v, "none"));
    EXPECT_TRUE(strictBool(v, "flag"));
    EXPECT_THROW(strictBool(v, "name"), TypeError);
}

TEST(JsonLenientReaders, WrongTypeReadsAsMissing) {
    Json v = parseJson(R"({"name":3,"flag":"true","list":{},"obj":[],"empty":""})");
    EXPECT_EQ(textOr(v, "name", "d"), "d");
    // The text "true" is not the boolean.
    EXPECT_FALSE(isTrue(v, "flag"));
    EXPECT_TRUE(listOr(v, "list").is_array());
    EXPECT_TRUE(objectOr(v, "obj").is_object());
    EXPECT_FALSE(nonEmptyText(v, "empty"));
    // Entries that are not text are skipped and the rest keep their order.
    EXPECT_EQ(textsOf(parseJson(R"(["a",1,"b",null])")), (std::vector<std::string>{"a", "b"}));
    // A value that is not an object has no fields, so the default is returned.
    EXPECT_EQ(textOr(Json::array(), "name", "d"), "d");
}

}  // namespace json_test
}  // namespace velka
