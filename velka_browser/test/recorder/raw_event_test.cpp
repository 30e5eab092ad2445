// Reading the page script's raw events: what each key accepts, what falls back, and what makes
// the whole event unreadable.

#include "recorder/raw_event.hpp"

#include <gtest/gtest.h>

namespace velka::browser {
namespace raw_event_test {

// Holds several values the reader has to change: an upper-case tag, an empty text and a class that
// is no string. On the wire, classes, label and stamp sit under "element", although RawEvent keeps
// them on the event itself.
const Json kClick = parseJson(R"({"kind":"click","at":1700000000123,"frameUrl":"https://shop.example/",
  "element":{"tag":"BUTTON","id":"go","text":"","classes":["nav",3],"cssPath":"#go","xpath":"/html/body[1]/button[1]",
  "label":"Search","stamp":7}})");

TEST(RawEvents, ReadTheWireFormat) {
    const RawEvent event = RawEvent::fromJson(kClick);
    EXPECT_EQ(event.kind, "click");
    EXPECT_EQ(event.at, 1700000000123);
    EXPECT_EQ(event.element.tag, "button");
    EXPECT_EQ(event.element.id, "go");
    EXPECT_EQ(event.element.text, std::nullopt);  // empty counts as absent
    EXPECT_EQ(event.element.cssPath, "#go");
    EXPECT_EQ(event.label, "Search");
    EXPECT_EQ(event.stamp, 7);
    EXPECT_EQ(event.classes, (std::vector<std::string>{"nav", ""}));
    // Written back and read again, it is the same event.
    EXPECT_EQ(RawEvent::fromJson(event.toJson()), event);
    // toJson moves classes, label and stamp back under "element" and leaves out the empty text.
    // Reading the result again depends on that layout.
    EXPECT_EQ(event.toJson()["element"],
              parseJson(R"({"tag":"button","id":"go","cssPath":"#go","xpath":"/html/body[1]/button[1]","classes":["nav",""],
                "label":"Search","stamp":7})"));
}

// Each case changes one key of the valid click, so a refusal or a fallback can only come from that
// key.
TEST(RawEvents, EachKeyReadsOrFallsBackOrRefuses) {
    enum class Outcome { reads, refused };
    struct Case {
        const char* key;
        const char* value;    // JSON set under the key (under "element" for element keys)
        Outcome outcome;
        const char* written;  // the key's value in toJson of what was read, or nullptr when absent
    };
    // Wrong types are treated by kind of key. Flags and most texts refuse the event, while numbers
    // fall back: scrollBy to absent, at and stamp to 0. A time of 12.6 rounds to 13, and 1e300
    // gives 0. In lists the item 2 becomes "2" for fileNames, but a number in handles becomes an
    // empty string.
    const std::vector<Case> cases{
        {"kind", "3", Outcome::refused, nullptr},
        {"frameUrl", "true", Outcome::refused, nullptr},
        {"key", "1", Outcome::refused, nullptr},
        {"key", "\"Enter\"", Outcome::reads, "\"Enter\""},
        {"value", "42", Outcome::refused, nullptr},
        {"value", "\"\"", Outcome::reads, "\"\""},
        {"secret", "\"yes\"", Outcome::refused, nullptr},
        {"oneTimeCode", "1", Outcome::refused, nullptr},
        {"checked", "false", Outcome::reads, "false"},
        {"checked", "null", Outcome::reads, nullptr},
        {"atEnd", "[]", Outcome::refused, nullptr},
        {"pageScroll", "{}", Outcome::refused, nullptr},
        {"fits", "\"true\"", Outcome::refused, nullptr},
        {"fileNames", "\"a.txt\"", Outcome::refused, nullptr},
        {"fileNames", "[\"a.txt\", 2]", Outcome::reads, "[\"a.txt\",\"2\"]"},
        {"sample", "{}", Outcome::refused, nullptr},
        {"shape", "false", Outcome::refused, nullptr},
        {"element", "\"button\"", Outcome::refused, nullptr},
        {"element", "null", Outcome::reads, R"({"tag":"div","xpath":"","classes":[],"label":"","stamp":0})"},
        {"scrollBy", "\"120\"", Outcome::reads, nullptr},
        {"scrollBy", "-240.5", Outcome::reads, "-240.5"},
        {"at", "\"soon\"", Outcome::reads, "0"},
        {"at", "12.6", Outcome::reads, "13"},
        {"at", "1e300", Outcome::reads, "0"},
        {"handles", "\"x\"", Outcome::reads, nullptr},
        {"handles", "[\"a\", 1, null]", Outcome::reads, "[\"a\",\"\",\"\"]"},
        {"region", "[1, 2]", Outcome::reads, nullptr},
        {"region", "{\"x\": 1.5, \"y\": \"2\"}", Outcome::reads, "{\"x\":1.5,\"y\":0.0,\"width\":0.0,\"height\":0.0}"},
        {"element.tag", "5", Outcome::refused, nullptr},
        {"element.xpath", "[]", Outcome::refused, nullptr},
        {"element.label", "0", Outcome::refused, nullptr},
        {"element.role", "5", Outcome::reads, nullptr},
        {"element.stamp", "\"7\"", Outcome::reads, "0"},
        {"element.classes", "\"nav\"", Outcome::reads, "[]"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that a value set by one does not reach the next.
        Json json = kClick;
        const std::string key = c.key;
        // rfind from position 0 is a prefix test; substr(8) then cuts off "element.", which is
        // eight characters long.
        const bool inElement = key.rfind("element.", 0) == 0;
        const std::string name = inElement ? key.substr(8) : key;
        Json& holder = inElement ? json["element"] : json;
        // Indexing adds the key when the click lacks it, as with "scrollBy", and replaces it
        // otherwise.
        holder[name] = parseJson(c.value);
        // The event goes in as text, as it would from the page. The same refusal shows in two
        // ways: readRawEvent gives nothing, while fromJson throws TypeError.
        const auto read = readRawEvent(dumpCompact(json));
        if (c.outcome == Outcome::refused) {
            EXPECT_FALSE(read.has_value()) << key << " = " << c.value;
            EXPECT_THROW(RawEvent::fromJson(json), TypeError) << key;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << key << " = " << c.value;
        const Json written = read->toJson();
        const Json& writtenHolder = inElement ? written["element"] : written;
        // A null pointer means that the key must be missing from the output, which is different
        // from being written as null.
        if (c.written == nullptr) {
            EXPECT_FALSE(writtenHolder.contains(name)) << key << " = " << c.value << ": " << written.dump();
        } else {
            ASSERT_TRUE(writtenHolder.contains(name)) << key << " = " << c.value;
            // Both sides are compared as parsed JSON, so spacing in the table does not matter.
            EXPECT_EQ(writtenHolder[name], parseJson(c.written)) << key << " = " << c.value;
        }
    }
}

TEST(RawEvents, TextThatIsNoEventIsDropped) {
    EXPECT_FALSE(readRawEvent("not json").has_value());
    EXPECT_FALSE(readRawEvent("[1,2]").has_value());
    EXPECT_FALSE(readRawEvent("\"click\"").has_value());
    // These brackets balance, but they nest two hundred deep and hold no object; the reader must
    // answer with nothing rather than let an exception out.
    EXPECT_FALSE(readRawEvent(std::string(200, '[') + std::string(200, ']')).has_value());
    // An empty object reads with every default.
    const auto empty = readRawEvent("{}");
    // Stops the test here on failure, since the lines below read through the optional.
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->kind, "");
    EXPECT_EQ(empty->element.tag, "div");
    EXPECT_EQ(empty->element.xpath, "");
    EXPECT_EQ(empty->label, "");
}

}  // namespace raw_event_test
}  // namespace velka::browser
