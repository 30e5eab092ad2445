// The chat's records read from and written to JSON: messages, what they open, the machine at
// the door, links and session summaries; and the removal of secrets from messages.
#include "state/chat_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velka::app {
namespace chat_message_test {

struct ReadRow {
    std::string what;
    Json given;
    // The message written back, key for key; none when reading fails.
    std::optional<Json> written;
};

const Json kBare{{"id", "m1"}, {"at", "2026-01-05T09:00:00.000Z"}, {"author", "Ada"}, {"text", "hi"}};

Json with(Json base, const Json& more) {
    for (const auto& [key, value] : more.items()) base[key] = value;
    return base;
}

Json writtenBare(const Json& more = Json::object()) {
    return with(Json{{"id", "m1"},
                     {"at", "2026-01-05T09:00:00.000Z"},
                     {"author", "Ada"},
                     {"authorType", "user"},
                     {"botId", nullptr},
                     {"text", "hi"},
                     {"mentions", Json::array()}},
                more);
}

TEST(ChatMessageJson, ReadsAndWritesInTheKeyOrder) {
    const std::vector<ReadRow> rows = {
        {"a bare message writes a null bot id, no mentions and no action", kBare, writtenBare()},
        {"an empty object reads as empty texts",
         Json::object(),
         Json{{"id", ""}, {"at", ""}, {"author", ""}, {"authorType", "user"}, {"botId", nullptr}, {"text", ""},
              {"mentions", Json::array()}}},
        {"the system author type", with(kBare, {{"authorType", "system"}}), writtenBare({{"authorType", "system"}})},
        {"the bot author type with its bot", with(kBare, {{"authorType", "bot"}, {"botId", "velka"}}),
         writtenBare({{"authorType", "bot"}, {"botId", "velka"}})},
        {"an unknown author type reads as the person", with(kBare, {{"authorType", "agent"}}), writtenBare()},
        {"an author type that is not text reads as the person", with(kBare, {{"authorType", 3}}), writtenBare()},
        {"mentions keep their texts only", with(kBare, {{"mentions", Json::array({"a", 1, "b", nullptr})}}),
         writtenBare({{"mentions", Json::array({"a", "b"})}})},
        {"an action is written when present", with(kBare, {{"action", "draft"}}), writtenBare({{"action", "draft"}})},
        {"what a message opens, in its own order", with(kBare, {{"opens", {{"id", "t1"}, {"kind", "task"}}}}),
         writtenBare({{"opens", {{"kind", "task"}, {"id", "t1"}}}})},
        {"a template opens as a plug-in", with(kBare, {{"opens", {{"kind", "plugin"}, {"id", "template:gh"}}}}),
         writtenBare({{"opens", {{"kind", "plugin"}, {"id", "template:gh"}}}})},
        {"an opens of kind template is none", with(kBare, {{"opens", {{"kind", "template"}, {"id", "gh"}}}}),
         writtenBare()},
        {"an opens without a text id is none", with(kBare, {{"opens", {{"kind", "bot"}, {"id", 4}}}}), writtenBare()},
        {"an opens that is not an object is none", with(kBare, {{"opens", "task:t1"}}), writtenBare()},
        {"a machine at the door", with(kBare, {{"asking", {{"platform", "windows"}, {"id", "pc"}}}}),
         writtenBare({{"asking", {{"id", "pc"}, {"name", ""}, {"platform", "windows"}}}})},
        {"an asking that is not an object is not read", with(kBare, {{"asking", "pc"}}), writtenBare()},
        {"an https link with its label",
         with(kBare, {{"link", {{"url", " https://example.com/a "}, {"label", " Docs "}}}}),
         writtenBare({{"link", {{"label", "Docs"}, {"url", "https://example.com/a"}}}})},
        {"a link with a blank label shows its host", with(kBare, {{"link", {{"url", "http://Example.com:8080/x"}, {"label", "  "}}}}),
         writtenBare({{"link", {{"label", "example.com"}, {"url", "http://Example.com:8080/x"}}}})},
        {"a link without a label shows its host", with(kBare, {{"link", {{"url", "https://velka.app"}}}}),
         writtenBare({{"link", {{"label", "velka.app"}, {"url", "https://velka.app"}}}})},
        {"a link of another scheme is none", with(kBare, {{"link", {{"url", "ftp://example.com/a"}}}}), writtenBare()},
        {"a javascript link is none", with(kBare, {{"link", {{"url", "javascript:alert(1)"}}}}), writtenBare()},
        {"a link without a host is none", with(kBare, {{"link", {{"url", "https:///path"}}}}), writtenBare()},
        {"a link whose url is not text is none", with(kBare, {{"link", {{"url", 7}}}}), writtenBare()},
        {"a link that does not parse is none", with(kBare, {{"link", {{"url", "https://exa mple.com"}}}}), writtenBare()},
        {"an id that is not text fails", with(kBare, {{"id", 1}}), std::nullopt},
        {"a time that is not text fails", with(kBare, {{"at", false}}), std::nullopt},
        {"an author that is not text fails", with(kBare, {{"author", Json::object()}}), std::nullopt},
        {"a bot id that is not text fails", with(kBare, {{"botId", 2}}), std::nullopt},
        {"a text that is not text fails", with(kBare, {{"text", Json::array()}}), std::nullopt},
        {"an action that is not text fails", with(kBare, {{"action", true}}), std::nullopt},
        {"mentions that are not a list fail", with(kBare, {{"mentions", "ada"}}), std::nullopt},
        {"a machine whose name is not text fails", with(kBare, {{"asking", {{"id", "pc"}, {"name", 5}}}}), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.written) {
            EXPECT_THROW(ChatMessage::fromJson(row.given), TypeError);
            continue;
        }
        const auto message = ChatMessage::fromJson(row.given);
        const Json written = message.toJson();
        EXPECT_EQ(written.dump(), row.written->dump());
        // What is written reads back as the same message.
        EXPECT_EQ(ChatMessage::fromJson(written), message);
    }
}

TEST(ChatMessageJson, ACopyWithAnotherTextKeepsEveryOtherField) {
    const auto message = ChatMessage::fromJson(
        with(kBare, {{"authorType", "bot"}, {"botId", "b1"}, {"action", "x"}, {"opens", {{"kind", "role"}, {"id", "r"}}}}));
    const auto copy = message.copyWith("changed");
    EXPECT_EQ(copy.text, "changed");
    EXPECT_EQ(copy.copyWith("hi"), message);
}

TEST(SessionSummaryJson, ReadsItsFieldsWithDefaults) {
    struct Row {
        Json given;
        SessionSummary read;
    };
    const std::vector<Row> rows = {
        {Json::object(), SessionSummary{}},
        {Json{{"id", "s1"}, {"name", "Monday"}, {"updatedAt", "2026-01-05"}, {"startedAt", "2026-01-01"},
              {"messages", 12}, {"current", true}},
         SessionSummary{"s1", "Monday", "2026-01-05", 12, true}},
        {Json{{"id", "s2"}, {"messages", 3.9}, {"current", "yes"}}, SessionSummary{"s2", "", "", 3, false}},
        {Json{{"id", 5}, {"messages", "7"}, {"current", 1}}, SessionSummary{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given.dump());
        EXPECT_EQ(SessionSummary::fromJson(row.given), row.read);
    }
}

TEST(ChatMessageIds, AreMadeOfTheTimeAndACounterInBase36) {
    const auto first = newMessageId(36);
    const auto second = newMessageId(36);
    ASSERT_EQ(first.substr(0, 3), "m10");
    EXPECT_NE(first, second);
    EXPECT_EQ(second.substr(0, 3), "m10");
}

TEST(ChatRedaction, KeepsTrimmedSecretsOfFourOrMoreAndHidesThemInMessageTexts) {
    const auto kept = secretsToRedact({"abc", "  wxyz  ", "", "hunter22"});
    EXPECT_EQ(kept, (std::vector<std::string>{"wxyz", "hunter22"}));

    const auto plain = ChatMessage::fromJson(with(kBare, {{"text", "nothing here abc"}}));
    const auto secret = ChatMessage::fromJson(with(kBare, {{"id", "m2"}, {"text", "use wxyz and hunter22, wxyz"}}));
    const auto out = redactedMessages({plain, secret}, kept);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], plain);
    EXPECT_EQ(out[1].text, "use [redacted] and [redacted], [redacted]");
    EXPECT_EQ(out[1].id, "m2");
}

}  // namespace chat_message_test
}  // namespace velka::app
