// The chat message read from and written to JSON, as the board stores it and the application
// shows it: what it opens, the machine at the door, the link under it and the keys no reader
// knows, kept as they came.
#include "protocol/chat_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velka {
namespace chat_message_test {

// One reading case: `what` labels the trace when a check fails, and `given` is the JSON handed to
// the reader.
struct ReadRow {
    std::string what;
    Json given;
    // The message written back, key for key; none when reading fails.
    std::optional<Json> written;
};

// Holds only the four plain texts, so every row built on it also shows what the reader puts in for
// the keys left out.
const Json kBare{{"id", "m1"}, {"at", "2026-01-05T09:00:00.000Z"}, {"author", "Ada"}, {"text", "hi"}};

// The base is taken by value, so `kBare` stays as it is from row to row. A key that is already
// there keeps its place and gets the new value, and a new key goes to the end; the comparisons of
// dumped text depend on this.
Json with(Json base, const Json& more) {
    for (const auto& [key, value] : more.items()) base[key] = value;
    return base;
}

// The bare message as written, with `before` ahead of its keys and `more` after them.
Json writtenBare(const Json& more = Json::object(), const Json& before = Json::object()) {
    // The inner call lays the standard keys after those of `before`, and the outer call then
    // applies `more`. With `more` as {"authorType":"system"} the fourth key changes in place,
    // while {"action":"draft"} lands after "mentions", which is where the writer puts it.
    return with(with(before, Json{{"id", "m1"},
                                  {"at", "2026-01-05T09:00:00.000Z"},
                                  {"author", "Ada"},
                                  {"authorType", "user"},
                                  {"botId", nullptr},
                                  {"text", "hi"},
                                  {"mentions", Json::array()}}),
                more);
}

TEST(ChatMessageJson, ReadsAndWritesInTheKeyOrder) {
    // The rows separate what is strict from what is lenient. A wrong type in id, at, author, text,
    // botId or action fails the whole message, and so does a "mentions" that is not a list. An
    // unfit author type falls back to "user", an unfit entry inside the mentions is dropped, and
    // an unfit "opens" is left out. An "asking" that is not an object is ignored, but a name of
    // the wrong type inside an object fails. Known keys that are ignored are not written back
    // either, unlike unknown ones.
    const std::vector<ReadRow> rows = {
        {"a bare message writes a null bot id, no mentions and no action", kBare, writtenBare()},
        {"an empty object reads as empty texts",
         Json::object(),
         Json{{"id", ""}, {"at", ""}, {"author", ""}, {"authorType", "user"}, {"botId", nullptr}, {"text", ""},
              {"mentions", Json::array()}}},
        {"nulls read as absent", with(kBare, {{"botId", nullptr}, {"mentions", nullptr}, {"action", nullptr}}),
         writtenBare()},
        {"the system author type", with(kBare, {{"authorType", "system"}}), writtenBare({{"authorType", "system"}})},
        {"the bot author type with its bot", with(kBare, {{"authorType", "bot"}, {"botId", "velka"}}),
         writtenBare({{"authorType", "bot"}, {"botId", "velka"}})},
        {"an unknown author type reads as the person", with(kBare, {{"authorType", "agent"}}), writtenBare()},
        {"an author type is read exactly", with(kBare, {{"authorType", "Bot"}}), writtenBare()},
        {"an author type that is not text reads as the person", with(kBare, {{"authorType", 3}}), writtenBare()},
        {"mentions keep their texts only", with(kBare, {{"mentions", Json::array({"a", 1, "b", nullptr})}}),
         writtenBare({{"mentions", Json::array({"a", "b"})}})},
        {"an action is written when present", with(kBare, {{"action", "draft"}}), writtenBare({{"action", "draft"}})},
        {"what a message opens, in its own order", with(kBare, {{"opens", {{"id", "t1"}, {"kind", "task"}}}}),
         writtenBare({{"opens", {{"kind", "task"}, {"id", "t1"}}}})},
        {"a template opens as a plug-in", with(kBare, {{"opens", {{"kind", "plugin"}, {"id", "template:gh"}}}}),
         writtenBare({{"opens", {{"kind", "plugin"}, {"id", "template:gh"}}}})},
        {"an opens of another kind is kept as it came", with(kBare, {{"opens", {{"kind", "skill"}, {"id", "s1"}}}}),
         writtenBare({{"opens", {{"kind", "skill"}, {"id", "s1"}}}})},
        {"an opens with its texts missing reads them as empty", with(kBare, {{"opens", Json::object()}}),
         writtenBare({{"opens", {{"kind", ""}, {"id", ""}}}})},
        {"an opens without a text id is none", with(kBare, {{"opens", {{"kind", "bot"}, {"id", 4}}}}), writtenBare()},
        {"an opens without a text kind is none", with(kBare, {{"opens", {{"kind", 3}, {"id", "b1"}}}}), writtenBare()},
        {"an opens that is not an object is none", with(kBare, {{"opens", "task:t1"}}), writtenBare()},
        {"a machine at the door", with(kBare, {{"asking", {{"platform", "windows"}, {"id", "pc"}}}}),
         writtenBare({{"asking", {{"id", "pc"}, {"name", ""}, {"platform", "windows"}}}})},
        {"an asking that is not an object is not read", with(kBare, {{"asking", Json::array({1})}}), writtenBare()},
        {"keys no reader knows are written first, in their order",
         with(kBare, {{"x", {{"keep", true}}}, {"link", {{"url", "ftp://a"}}}}),
         writtenBare(Json::object(), {{"x", {{"keep", true}}}, {"link", {{"url", "ftp://a"}}}})},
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
        // A row without an expected text has no message to write, so the rest of the loop body is
        // skipped once the throw is seen.
        if (!row.written) {
            EXPECT_THROW(ChatMessage::fromJson(row.given), TypeError);
            continue;
        }
        const auto message = ChatMessage::fromJson(row.given);
        const Json written = message.toJson();
        // The dumps are compared so that a key written in the wrong place fails the row even when
        // all the values are right.
        EXPECT_EQ(written.dump(), row.written->dump());
        // What is written reads back as the same message.
        EXPECT_EQ(ChatMessage::fromJson(written), message);
    }
}

TEST(ChatMessageJson, AStoredLineWithEveryFieldReadsAndWritesBackAsItWas) {
    // The text already has the writer's order, with the unknown "x" ahead of the known keys. That
    // is why the last check can expect the very same text back; an "x" further down in the input
    // would move to the front.
    const std::string text =
        R"({"x":{"keep":true},"id":"m2","at":"t","author":"Ann","authorType":"bot","botId":"b1","text":"done",)"
        R"("mentions":["b2"],"action":"created","opens":{"kind":"task","id":"t101"},)"
        R"("asking":{"id":"mc","name":"Laptop","platform":"linux"}})";
    const ChatMessage m = ChatMessage::fromJson(Json::parse(text));
    EXPECT_EQ(m.authorType, MessageAuthorType::bot);
    EXPECT_EQ(m.botId, "b1");
    EXPECT_EQ(m.mentions, std::vector<std::string>{"b2"});
    EXPECT_EQ(m.opens, (Opens{"task", "t101"}));
    EXPECT_EQ(m.asking, (Asking{"mc", "Laptop", "linux"}));
    // Only the key without a field of its own ends up in `extra`; a known key found here as well
    // would be written twice or override its field.
    EXPECT_EQ(m.extra, (Json{{"x", {{"keep", true}}}}));
    EXPECT_EQ(m.toJson().dump(), text);
}

TEST(ChatMessageJson, ACopyWithAnotherTextKeepsEveryOtherField) {
    // Takes in an unknown key, "later", besides the known ones, so a copy that forgot `extra`
    // would be noticed too.
    const auto message = ChatMessage::fromJson(with(kBare, {{"authorType", "bot"},
                                                            {"botId", "b1"},
                                                            {"action", "x"},
                                                            {"opens", {{"kind", "role"}, {"id", "r"}}},
                                                            {"later", 1}}));
    const auto copy = message.copyWith("changed");
    EXPECT_EQ(copy.text, "changed");
    // Putting the old text back and comparing whole messages covers the other fields at once,
    // without naming them here.
    EXPECT_EQ(copy.copyWith("hi"), message);
}

TEST(ChatMessageOpens, KnowsTheFourKindsTheApplicationOpensAndKeysThemByKindAndId) {
    // The kind is matched exactly, so "Task" with a capital is no known kind. The key is built for
    // unknown kinds as well, by joining kind and id with a colon and escaping nothing: "plugin"
    // with "template:gh" gives "plugin:template:gh", and two empty texts give ":".
    const struct {
        Opens opens;
        std::optional<OpensKind> kind;
        std::string key;
    } rows[] = {
        {{"task", "t1"}, OpensKind::task, "task:t1"},
        {{"bot", "b1"}, OpensKind::bot, "bot:b1"},
        {{"role", "r1"}, OpensKind::role, "role:r1"},
        {{"plugin", "template:gh"}, OpensKind::plugin, "plugin:template:gh"},
        {{"template", "gh"}, std::nullopt, "template:gh"},
        {{"Task", "t1"}, std::nullopt, "Task:t1"},
        {{"", ""}, std::nullopt, ":"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.opens.knownKind(), row.kind);
        EXPECT_EQ(row.opens.key(), row.key);
        // For the known kinds the name must lead back to the text the kind was read from, so the
        // two mappings cannot drift apart.
        if (row.kind) {
            EXPECT_EQ(nameOf(*row.kind), row.opens.kind);
        }
    }
}

TEST(ChatMessageLink, IsReadFromTheLinkKeyOnlyAsAnHttpAddressWithAHost) {
    const struct {
        std::string what;
        Json link;
        std::optional<ChatLink> read;
    } rows[] = {
        {"an https link with its label", {{"url", " https://example.com/a "}, {"label", " Docs "}},
         ChatLink{"Docs", "https://example.com/a"}},
        {"a link with a blank label shows its host", {{"url", "http://Example.com:8080/x"}, {"label", "  "}},
         ChatLink{"example.com", "http://Example.com:8080/x"}},
        {"a link without a label shows its host", {{"url", "https://velka.app"}}, ChatLink{"velka.app", "https://velka.app"}},
        {"a link of another scheme is none", {{"url", "ftp://example.com/a"}}, std::nullopt},
        {"a javascript link is none", {{"url", "javascript:alert(1)"}}, std::nullopt},
        {"a link without a host is none", {{"url", "https:///path"}}, std::nullopt},
        {"a link whose url is not text is none", {{"url", 7}}, std::nullopt},
        {"a link that does not parse is none", {{"url", "https://exa mple.com"}}, std::nullopt},
        {"a link that is not an object is none", "https://example.com", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The link is set on the message's top level, and reading the message does not judge it;
        // that happens only when `link()` is called.
        const auto message = ChatMessage::fromJson(with(kBare, {{"link", row.link}}));
        EXPECT_EQ(message.link(), row.read);
        // The link travels as it came, whatever it reads as.
        EXPECT_EQ(message.toJson().dump(), writtenBare(Json::object(), {{"link", row.link}}).dump());
        // A link that was read must also survive its own JSON form, in which the label is already
        // filled in.
        if (row.read) {
            EXPECT_EQ(ChatLink::fromJson(row.read->toJson()), row.read);
        }
    }
    // A message without the key gives none, just like one with an unusable link.
    EXPECT_EQ(ChatMessage::fromJson(kBare).link(), std::nullopt);
}

TEST(SessionSummaryJson, WritesEveryKeyInOrderAndReadsWithDefaults) {
    const SessionSummary plan{"plan", "Plan", "a", "b", 3, true};
    // The dump fixes the key order and shows that the count and the flag are written as a number
    // and a boolean, not as texts.
    EXPECT_EQ(plan.toJson().dump(),
              R"({"id":"plan","name":"Plan","startedAt":"a","updatedAt":"b","messages":3,"current":true})");
    EXPECT_EQ(SessionSummary::fromJson(plan.toJson()), plan);

    // A summary is read more leniently than a message: a value of the wrong type becomes the
    // default and nothing throws, even for a list in place of an object. Fractions are cut, so 3.9
    // messages read as 3, but the text "7" gives 0. Only a real boolean counts for `current`;
    // "yes" and 1 both read as false.
    const struct {
        Json given;
        SessionSummary read;
    } rows[] = {
        {Json::object(), SessionSummary{}},
        {Json{{"id", "s1"}, {"name", "Monday"}, {"updatedAt", "2026-01-05"}, {"startedAt", "2026-01-01"},
              {"messages", 12}, {"current", true}},
         SessionSummary{"s1", "Monday", "2026-01-01", "2026-01-05", 12, true}},
        {Json{{"id", "s2"}, {"messages", 3.9}, {"current", "yes"}}, SessionSummary{"s2", "", "", "", 3, false}},
        {Json{{"id", 5}, {"messages", "7"}, {"current", 1}}, SessionSummary{}},
        {Json::array(), SessionSummary{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given.dump());
        EXPECT_EQ(SessionSummary::fromJson(row.given), row.read);
    }
}

// Random messages, each a mix of known keys of the right and wrong types and unknown keys:
// reading either fails with a TypeError or gives a message that writes and reads back as itself.
TEST(ChatMessageJson, RandomMessagesReadBackAsWrittenOrFailWithATypeError) {
    // The seed is fixed, so each run draws the same messages and a failure can be repeated.
    std::mt19937 random(76);
    // The values mix texts that fit most keys with ones that fit only some. The object with "name"
    // 3, for instance, is a failing "asking" but an "opens" that merely lacks its kind.
    const std::vector<Json> values = {"", "a", "bot", "system", "task", 0, 2.5, true, nullptr, Json::array({"b", 1}),
                                      Json::object({{"kind", "role"}, {"id", "r"}}),
                                      Json::object({{"id", "pc"}, {"name", 3}}),
                                      Json::object({{"url", "https://x.y"}})};
    // "extra" and "zeta" stand for unknown keys; "extra" also shares its name with the member that
    // holds such keys, which must not confuse the two.
    const std::vector<std::string> keys = {"id",     "at",    "author", "authorType", "botId", "text", "mentions",
                                           "action", "opens", "asking", "link",       "extra", "zeta"};
    int read = 0;
    for (int round = 0; round < 2000; ++round) {
        Json given = Json::object();
        // Up to seven draws are made, and a key drawn twice keeps its last value, so the object
        // may end up smaller. With no draws it is empty, which is a readable message.
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) given[keys[random() % keys.size()]] = values[random() % values.size()];
        try {
            const ChatMessage message = ChatMessage::fromJson(given);
            // Counts only the messages that were read, since a throw leaves the block before this
            // line.
            ++read;
            const Json written = message.toJson();
            // The first check compares the messages and the second the JSON written from them, so
            // a loss that only one of the two forms shows is still found.
            EXPECT_EQ(ChatMessage::fromJson(written), message) << given.dump();
            EXPECT_EQ(ChatMessage::fromJson(written).toJson(), written) << given.dump();
        } catch (const TypeError&) {
        }
    }
    // Without this floor the test would also pass if nearly every message were rejected and the
    // round trip hardly ran.
    EXPECT_GT(read, 100);
}

}  // namespace chat_message_test
}  // namespace velka
