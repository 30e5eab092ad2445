/*
 * Checks how a step's named source of addresses becomes a list of web addresses, each paired with
 * the row it came from when there is one. The two small text helpers, for a lone placeholder and
 * for the name shown to a reader, are tested first. The remaining tests go through one local
 * helper that bundles the optional top row, the data read and the values, then calls addressesFor.
 * Their results separate three outcomes: addresses, an empty list, and nothing found at all.
 */
#include "playback/addresses.hpp"

#include <gtest/gtest.h>

namespace velka::browser {
namespace addresses_test {

using Pairs = std::optional<std::vector<AddressPair>>;

// The two builders fill different members: this one names something to look up and leaves the
// written text empty, while text() carries only written text, which may hold placeholders.
ValueSource param(const std::string& name) { return ValueSource{"", name, std::nullopt}; }
ValueSource text(const std::string& value) { return ValueSource{value, std::nullopt, std::nullopt}; }

// A null topRow means the lookup happens outside a pass over rows, which is the case for every
// test but the last.
Pairs addresses(const std::optional<ValueSource>& urls, const Json& data, const Json& values = Json::object(),
                const Json* topRow = nullptr) {
    const ReadValues read{topRow, data, values};
    return addressesFor(urls, read, [&](const ValueSource& source) { return Json(fill(source.value, values)); });
}

// Blanks around and inside the braces are dropped, and dots, digits and underscores are allowed in
// the name. A hyphen, any text beside the placeholder, a second placeholder or an empty text gives
// nullopt.
TEST(BareName, OnlyATextThatIsOnePlaceholder) {
    EXPECT_EQ(bareName("{{photo}}"), "photo");
    EXPECT_EQ(bareName("  {{ item.photo_1 }}\n"), "item.photo_1");
    EXPECT_EQ(bareName("https://x/{{photo}}"), std::nullopt);
    EXPECT_EQ(bareName("{{a}}{{b}}"), std::nullopt);
    EXPECT_EQ(bareName("{{a-b}}"), std::nullopt);
    EXPECT_EQ(bareName(""), std::nullopt);
}

TEST(ShownName, ParamElseValueElseNothingNamed) {
    EXPECT_EQ(shownName(param("photos")), "photos");
    // Written text comes back exactly as it stands, braces and inner blanks included, unlike the
    // trimmed name from bareName.
    EXPECT_EQ(shownName(text("{{ photo }}")), "{{ photo }}");
    EXPECT_EQ(shownName(std::nullopt), "(nothing named)");
}

TEST(AddressesFor, EachRowsAddressesCarryTheirRow) {
    // Row B's empty photo yields no address but still counts as a row, so C keeps index 2. The
    // number 5 inside C's list is dropped, and the row under "__notes" contributes nothing
    // although it has a photo.
    const Json data = {{"__notes", Json::array({Json{{"photo", "https://no/0.jpg"}}})},
                       {"listings", Json::array({Json{{"title", "A"}, {"photo", "https://a/1.jpg"}},
                                                 Json{{"title", "B"}, {"photo", ""}},
                                                 Json{{"title", "C"}, {"photo", Json::array({"https://c/1.jpg", 5, "https://c/2.jpg"})}}})}};
    // The comparison covers order as well as content: rows in their order, then the addresses
    // within a row in theirs. The false marks rows that came from data rather than from values.
    const Pairs expected = std::vector<AddressPair>{{RowPlace{false, "listings", 0}, "https://a/1.jpg"},
                                                    {RowPlace{false, "listings", 2}, "https://c/1.jpg"},
                                                    {RowPlace{false, "listings", 2}, "https://c/2.jpg"}};
    // A text that is one bare placeholder must behave like a param of that name, so both calls
    // share one expected result.
    EXPECT_EQ(addresses(text("{{ photo }}"), data), expected);
    EXPECT_EQ(addresses(param("photo"), data), expected);
    // Rows among the values are found too, marked as such.
    EXPECT_EQ(addresses(param("photo"), Json::object(), data)->front().row, (RowPlace{true, "listings", 0}));
}

TEST(AddressesFor, TableOfWhatIsFoundAndWhatIsNot) {
    struct Case {
        std::string name;
        std::optional<ValueSource> urls;
        Json data;
        Json values;
        // nullopt means the name was not found, while an empty vector means something was found
        // that holds no address; the table fails if the two are swapped.
        Pairs expected;
    };
    const Json row = {{"photo", "https://r/1.jpg"}};
    // An empty text alone gives an empty list, yet inside a list of texts it is kept as an
    // address. A plain "photo" in data wins over a "photo" column in the rows beside it. Positions
    // count from zero, so "photos.1" is the second item.
    const Case cases[] = {
        {"an empty reading holds nothing", param("photo"), {{"listings", Json::array()}}, Json::object(), std::vector<AddressPair>{}},
        {"nothing of that name", param("photo"), Json::object(), Json::object(), std::nullopt},
        {"rows without the name are not empty: looked up as a value and not found", param("photo"),
         {{"listings", Json::array({Json{{"title", "A"}}})}}, Json::object(), std::nullopt},
        {"rows without the name, the name found as a plain value", param("photo"),
         {{"listings", Json::array({Json{{"title", "A"}}})}}, {{"photo", "https://v/1.jpg"}},
         std::vector<AddressPair>{{std::nullopt, "https://v/1.jpg"}}},
        {"a plain value is not a column of rows", param("photo"),
         {{"photo", "https://p/1.jpg"}, {"listings", Json::array({row})}}, Json::object(),
         std::vector<AddressPair>{{std::nullopt, "https://p/1.jpg"}}},
        {"a list of texts keeps text items, empty ones too", param("photos"),
         {{"photos", Json::array({"https://l/1.jpg", 3, "", "https://l/2.jpg"})}}, Json::object(),
         std::vector<AddressPair>{{std::nullopt, "https://l/1.jpg"}, {std::nullopt, ""}, {std::nullopt, "https://l/2.jpg"}}},
        {"an empty text is an empty list", param("photo"), {{"photo", ""}}, Json::object(), std::vector<AddressPair>{}},
        {"null is nothing found", param("photo"), {{"photo", nullptr}}, Json::object(), std::nullopt},
        {"a number is an empty list", param("photo"), {{"photo", 5}}, Json::object(), std::vector<AddressPair>{}},
        {"found inside a map", param("photo"), {{"item", Json{{"photo", "https://m/1.jpg"}}}}, Json::object(),
         std::vector<AddressPair>{{std::nullopt, "https://m/1.jpg"}}},
        {"a dotted path", param("item.photo"), {{"item", Json{{"photo", "https://d/1.jpg"}}}}, Json::object(),
         std::vector<AddressPair>{{std::nullopt, "https://d/1.jpg"}}},
        {"a written address fills its placeholders", text("https://s/{{id}}.jpg"), Json::object(), {{"id", "7"}},
         std::vector<AddressPair>{{std::nullopt, "https://s/7.jpg"}}},
        {"no urls at all", std::nullopt, Json::object(), Json::object(), std::vector<AddressPair>{}},
        {"a position in a list", param("photos.1"), {{"photos", Json::array({"https://l/1.jpg", "https://l/2.jpg"})}},
         Json::object(), std::vector<AddressPair>{{std::nullopt, "https://l/2.jpg"}}},
        {"a list's length is not a field of a reading", param("photos.length"),
         {{"photos", Json::array({"https://l/1.jpg"})}}, Json::object(), std::nullopt},
    };
    // The case name is printed on a mismatch, and the loop goes on to the remaining cases.
    for (const Case& c : cases) EXPECT_EQ(addresses(c.urls, c.data, c.values), c.expected) << c.name;
}

// Both results carry nullopt as their row. In the second call the address does sit in row 0 of
// "listings", but inside a pass that place is not reported.
TEST(AddressesFor, InsideAPassTheTopRowComesFirstAndRowsAreNotSearched) {
    const Json top = {{"photo", "https://top/1.jpg"}};
    const Json data = {{"listings", Json::array({Json{{"photo", "https://a/1.jpg"}}})}};
    EXPECT_EQ(addresses(param("photo"), data, Json::object(), &top), (Pairs{{{std::nullopt, "https://top/1.jpg"}}}));
    // Without the name in the top row, the lists' values are gathered without their rows.
    const Json other = {{"title", "x"}};
    EXPECT_EQ(addresses(param("photo"), data, Json::object(), &other), (Pairs{{{std::nullopt, "https://a/1.jpg"}}}));
}

}  // namespace addresses_test
}  // namespace velka::browser
