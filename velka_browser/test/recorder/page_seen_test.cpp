// The page file's strict reader and its limits, and which fetched responses the recorder
// keeps.

#include "recorder/page_seen.hpp"

#include <gtest/gtest.h>

namespace velka::browser {
namespace page_seen_test {

// One mixed input pins three readings: a list key that holds no array ("wide":"x") reads as
// absent, a list item that is no string keeps its place as an empty string, and a text key of the
// wrong type makes the whole read throw.
TEST(PageSeenFile, ReadsListsLenientlyAndRefusesOtherTypesForItsTexts) {
    const PageSeen page = PageSeen::fromJson(parseJson(R"({"text":"Hi","handles":["a",2,null],"wide":"x","root":"body"})"));
    EXPECT_EQ(page.text, "Hi");
    EXPECT_EQ(page.shape, "");
    EXPECT_EQ(page.handles, (std::vector<std::string>{"a", "", ""}));
    EXPECT_FALSE(page.wide);
    EXPECT_FALSE(page.paths);
    EXPECT_EQ(page.root, "body");
    // The two texts are written even when empty, while absent lists and an absent root are left
    // out, so "not there" and "empty" stay apart when the page is read back.
    EXPECT_EQ(dumpCompact(page.toJson()), R"({"text":"Hi","shape":"","handles":["a","",""],"root":"body"})");
    EXPECT_EQ(PageSeen::fromJson(page.toJson()), page);
    for (const std::string bad : {R"({"text":3})", R"({"shape":[]})", R"({"root":true})"})
        EXPECT_THROW(PageSeen::fromJson(parseJson(bad)), TypeError) << bad;
    EXPECT_EQ(dumpCompact(PageSeen::fromJson(Json::object()).toJson()), R"({"text":"","shape":""})");
}

TEST(PageSeenFile, ASnapshotIsCutToItsLimits) {
    // Seven hundred handles pass the limit of 600, and the item that is no string sits at index 1,
    // inside the part that is kept.
    std::vector<Json> many(700, Json("h"));
    many[1] = 5;
    const Json sketch{{"sketch", std::string(30000, 's')}, {"handles", many}, {"wide", Json::array()}, {"root", "div[role=\"main\"]"}};
    const PageSeen page = pageSeenOf("text", sketch);
    EXPECT_EQ(page.shape.size(), 20000u);
    ASSERT_TRUE(page.handles);
    EXPECT_EQ(page.handles->size(), 600u);
    EXPECT_EQ((*page.handles)[1], "");
    EXPECT_EQ(page.wide, std::vector<std::string>{});
    // The sketch has no "paths" at all, yet the list comes out empty rather than absent; fromJson,
    // in contrast, leaves a missing list absent.
    EXPECT_EQ(page.paths, std::vector<std::string>{});
    EXPECT_EQ(page.root, "div[role=\"main\"]");

    const PageSeen bare = pageSeenOf("only text", Json(nullptr));
    // With a null snapshot only the text is set, so the lists stay absent here.
    EXPECT_EQ(bare, (PageSeen{.text = "only text"}));
    EXPECT_EQ(pageSeenOf("t", Json{{"sketch", 3}}).shape, "");
}

TEST(CapturedResponses, OnlyJsonAnswersToScriptsWithinTheLengthAreWanted) {
    struct Case {
        std::string type;
        Json headers;
        bool wanted;
    };
    // Header names match in any letter case. A stated length of 400000 passes and 400001 does not,
    // while an unreadable length such as "lots" refuses nothing.
    const std::vector<Case> cases{
        {"XHR", {{"Content-Type", "application/json; charset=utf-8"}}, true},
        {"Fetch", {{"content-type", "application/problem+JSON"}, {"Content-Length", "400000"}}, true},
        {"Fetch", {{"CONTENT-TYPE", "application/json"}, {"content-length", "400001"}}, false},
        {"Fetch", {{"content-type", "application/json"}, {"content-length", "lots"}}, true},
        {"XHR", {{"content-type", "text/html"}}, false},
        {"XHR", Json::object(), false},
        {"Image", {{"content-type", "application/json"}}, false},
        {"Script", {{"content-type", "application/json"}}, false},
        {"Document", {{"content-type", "application/json"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(responseWanted(c.type, c.headers), c.wanted) << c.type << " " << dumpCompact(c.headers);
}

TEST(CapturedResponses, BodiesUpToTheLimitAreKeptAndTheOldestGoFirst) {
    // The two quotes count: 399998 letters plus 2 make exactly 400000, the longest body kept.
    const std::string exact = "\"" + std::string(399998, 'a') + "\"";
    ASSERT_EQ(exact.size(), 400000u);
    EXPECT_TRUE(responseBody(exact));
    EXPECT_FALSE(responseBody("\"" + std::string(499998, 'a') + "\""));
    EXPECT_FALSE(responseBody("not json"));
    EXPECT_EQ(responseBody(R"({"a":[1,2]})"), parseJson(R"({"a":[1,2]})"));

    std::vector<CapturedResponse> kept;
    // One more than the sixty that are kept, so u1 is dropped and u2 becomes the oldest.
    for (int n = 1; n <= 61; ++n)
        keepResponse(kept, CapturedResponse{.afterStepId = n == 1 ? "start" : "s1", .url = "u" + std::to_string(n), .body = n, .at = n});
    ASSERT_EQ(kept.size(), 60u);
    EXPECT_EQ(kept.front().url, "u2");
    EXPECT_EQ(kept.back().url, "u61");
    EXPECT_EQ(dumpCompact(kept.back().toJson()), R"({"afterStepId":"s1","url":"u61","body":61,"at":61})");
}

}  // namespace page_seen_test
}  // namespace velka::browser
