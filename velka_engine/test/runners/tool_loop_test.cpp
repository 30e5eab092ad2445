/*
 * Checks how a model's text reply becomes a structured value, and how a recorded tool call becomes
 * a name with JSON input and output. The reading tests hand parseStructured a text and a reader
 * function: a good text yields what the reader returns, and a bad one throws a WorkError.
 * failureOf turns that error into a plain string, so the failure tests can compare whole
 * sentences. Those sentences fall into three kinds: no object found, an object that looks cut off,
 * and JSON that does not fit what was asked for.
 */
#include "runners/tool_loop.hpp"

#include "base/text.hpp"
#include "runners/chat_records.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace tool_loop_test {

// Passed as the reader, so parseStructured returns a ChatOutcome here; another reader gives
// another result type, as the int one further down does.
const auto readOutcome = [](const Json& json) { return ChatOutcome::fromJson(json); };

// The sentence a reading fails with, or empty when it read.
std::string failureOf(std::string_view text) {
    try {
        // The outcome is dropped, since only success or failure matters here. An exception of
        // another type is not caught and fails the calling test.
        tool_loop::parseStructured(readOutcome, text);
        return "";
    } catch (const WorkError& failure) {
        return failure.what();
    }
}

struct ReadCase {
    const char* what;
    std::string text;
    std::string reply;
};

TEST(ReadingAStructuredReply, FindsTheOneObjectAmongOtherText) {
    // In the last case a plain brace count would drop to zero at the } inside "a } and a {" and
    // end the object too early. The slice from the first { to the last } holds it whole.
    const std::vector<ReadCase> cases = {
        {"just the object", R"({"reply": "Hi."})", "Hi."},
        {"white space around it", " \n{\"reply\": \"Hi.\"}\n ", "Hi."},
        {"prose before and after", R"(Here is my answer: {"reply": "Done.", "actions": []} Hope that helps!)", "Done."},
        {"a code fence after a line of prose",
         "Sure, here it is:\n```json\n{\"reply\": \"Fenced.\", \"mentions\": [\"b3\"]}\n```\n",
         "Fenced."},
        {"an inner object and braces inside a text",
         R"(Answer: {"reply": "a } and a {", "actions": [{"type": "none"}]} end)",
         "a } and a {"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tool_loop::parseStructured(readOutcome, c.text).reply, c.reply);
    }
}

TEST(ReadingAStructuredReply, TextWithoutAnObjectShowsItsFirst200Characters) {
    const std::string prose(500, 'x');
    EXPECT_EQ(failureOf(prose), "The reply was not valid JSON: " + std::string(200, 'x'));

    // Exactly at the limit nothing is cut, so the whole text is expected back.
    const std::string exactly200(200, 'y');
    EXPECT_EQ(failureOf(exactly200), "The reply was not valid JSON: " + exactly200);

    // Characters, not bytes: 300 two-byte letters are cut after 200 of them.
    std::string accented;
    // A cut after 200 bytes would leave only 100 of these letters; the expected text holds 200
    // letters, which is 400 bytes.
    for (int i = 0; i < 300; ++i) accented += "é";
    std::string first200;
    for (int i = 0; i < 200; ++i) first200 += "é";
    EXPECT_EQ(failureOf(accented), "The reply was not valid JSON: " + first200);

    EXPECT_EQ(failureOf("I could not do it."), "The reply was not valid JSON: I could not do it.");
    // A closing brace before the only opening one holds no object.
    EXPECT_EQ(failureOf("} nothing {"), "The reply was not valid JSON: } nothing {");
    // An empty text still fails. The prefix alone comes back, which differs from the "" that
    // failureOf gives on success.
    EXPECT_EQ(failureOf(""), "The reply was not valid JSON: ");
}

TEST(ReadingAStructuredReply, ACutOffObjectSaysSoWithTheCountOfAllCharacters) {
    // Each text has a { with a } somewhere after it, yet the slice from the first { to the last }
    // is not valid JSON. In the second case that slice spans both objects and the prose between
    // them.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"cut off, holding an inner object", R"(Here: {"reply": "Working on it", "actions": [{"type": "none"}], "userNa)"},
        {"two objects with prose between", R"({"reply": "one"} and then {"reply": "two"})"},
        {"cut off, with letters of two bytes", R"(Voilà: {"reply": "été", "actions": [{"type": "none"}], "ment)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto failure = failureOf(c.text);
        const std::string start = "The reply was not valid JSON — it looks cut off part way through (";
        const std::string end = "). " + std::to_string(utf16Length(c.text)) + " characters were returned.";
        // The extra 1 demands some detail between the brackets. Stopping here also keeps the
        // unsigned subtraction below from wrapping around on a short sentence.
        ASSERT_GE(failure.size(), start.size() + end.size() + 1) << failure;
        EXPECT_EQ(failure.substr(0, start.size()), start);
        EXPECT_EQ(failure.substr(failure.size() - end.size()), end);
    }
    // The count is of characters: "Voilà" and "été" hold three letters of two bytes each.
    EXPECT_EQ(utf16Length(cases[2].text) + 3, cases[2].text.size());
}

TEST(ReadingAStructuredReply, AValueThatIsNotAnObjectIsRefused) {
    // These texts are valid JSON as they stand. The list contains braces too, but must be judged
    // as a whole list and not reported as a cut-off object.
    for (const std::string text : {R"([{"reply": "a"}, {"reply": "b"}])", "5", R"("a reply")", "null", "true"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureOf(text), "The reply did not match what was asked for: it was not an object.");
    }
}

TEST(ReadingAStructuredReply, TheReadersFailureIsPassedOn) {
    EXPECT_EQ(failureOf(R"({"reply": 5})"),
              "The reply did not match what was asked for: \"reply\" should be a text, not number");
    EXPECT_EQ(failureOf(R"(Answer: {"actions": "move"} ok)"),
              "The reply did not match what was asked for: \"actions\" should be a list, not text");

    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    const auto failing = [](const Json&) -> int { throw WorkError("the plan had no steps."); };
    try {
        tool_loop::parseStructured(failing, "{}");
        // Reached only when nothing was thrown; without it the test would pass silently.
        ADD_FAILURE() << "the reader's failure was lost";
    } catch (const WorkError& failure) {
        EXPECT_STREQ(failure.what(), "The reply did not match what was asked for: the plan had no steps.");
    }
}

TEST(ToolUseOfACall, NamesServerDotToolAndKeepsWhetherItWorked) {
    // The summary belongs to the input, while the output carries nothing but the ok flag.
    const auto failed = tool_loop::toolUseOf(
        cli_notes::ToolCall{.server = "smb", .tool = "list_shares", .ok = false, .summary = "list_shares host=nas"});
    EXPECT_EQ(failed.name, "smb.list_shares");
    EXPECT_EQ(dumpCompact(failed.input), R"({"server":"smb","tool":"list_shares","summary":"list_shares host=nas"})");
    EXPECT_EQ(dumpCompact(failed.output), R"({"ok":false})");

    // A space in the server name is kept as it is in the joined name.
    const auto worked = tool_loop::toolUseOf(cli_notes::ToolCall{.server = "claude code", .tool = "Read", .ok = true});
    EXPECT_EQ(worked.name, "claude code.Read");
    EXPECT_EQ(dumpCompact(worked.output), R"({"ok":true})");
}

}  // namespace tool_loop_test
}  // namespace velka
