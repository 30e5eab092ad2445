/*
 * Pins how the line-by-line output of a Claude Code run becomes text, structured output, an error
 * and a list of tool calls, and how the answer is then cut into a report and memory notes. The
 * stream tests feed readEvents recorded files or hand-written lines and compare the CliEvents it
 * returns. The later tests take the pieces on their own: the one-line summary of a call's
 * arguments, the JSON form of a ToolCall, the split at the memory block and the cut at the report
 * heading. No state is shared between tests, and the tables name the failing case in their
 * messages.
 */
#include "runners/cli_notes.hpp"

#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace cli_notes_test {

using cli_notes::CliEvents;
using cli_notes::readEvents;
using cli_notes::reportOnly;
using cli_notes::splitNotes;
using cli_notes::ToolCall;

// The path is built from VELKA_TEST_DIR, so the recorded runs are found whatever folder the test
// is started from.
std::string fixture(const std::string& name) {
    return testing::readFile(std::string(VELKA_TEST_DIR) + "/runners/fixtures/" + name);
}

TEST(StreamEvents, ARecordedTaskRunGivesItsTextAnswerAndToolCalls) {
    const auto events = readEvents(fixture("task_run.jsonl"));
    // The text keeps its memory block and closing line break here: readEvents does not split or
    // trim it, which is left to splitNotes and reportOnly.
    EXPECT_EQ(events.text,
              "Looked at the login failure.\n\n## Report\nThe login page fails because the session store is "
              "down.\n\nMEMORY\n```json\n[{\"id\":\"site-layout\",\"about\":\"Site layout\",\"kind\":\"work\","
              "\"body\":\"Login code lives in src/login.ts.\"}]\n```\n");
    ASSERT_TRUE(events.structured.has_value());
    EXPECT_EQ(textOr(*events.structured, "summary"), "Found it");
    EXPECT_EQ(events.error, "");
    // The order is that of the stream, and built-in tools are filed under the server "claude
    // code". The Bash command shows the cut at forty characters: "git -C /repos/site log --oneline
    // -5 -- s" is exactly forty, then comes the ellipsis.
    const std::vector<ToolCall> calls = {
        {"github_api", "list__issues", true, "list__issues repo=acme/site, state=open, labels=[\"bug\",\"p1\"], limit=20"},
        {"claude code", "Bash", false,
         "Bash command=git -C /repos/site log --oneline -5 -- s…, description=Recent changes to login"},
        {"claude code", "TodoWrite", true, "TodoWrite"},
    };
    EXPECT_EQ(events.calls, calls);
}

TEST(StreamEvents, ARecordedFailedRunGivesTheTrimmedResultAsItsError) {
    const auto events = readEvents(fixture("failed_run.jsonl"));
    // The same result fills both fields, but only the error is trimmed; the text keeps its blanks
    // and line break.
    EXPECT_EQ(events.error, "Reached the maximum number of turns.");
    EXPECT_EQ(events.text, "  Reached the maximum number of turns.  \n");
    EXPECT_FALSE(events.structured.has_value());
    // A call that went through stays ok even though the run around it failed.
    EXPECT_EQ(events.calls, (std::vector<ToolCall>{
                                {"mail_box", "send", true,
                                 "send to=ops@example.com, subject=Weekly report for the third quarter of t…"}}));
}

TEST(StreamEvents, LinesThatAreNotJsonObjectsAreIgnored) {
    // The last two lines are valid objects of the wrong shape: a message that is plain text, and a
    // content that is one object instead of a list. Both must pass without a throw and without
    // adding a call.
    const auto events = readEvents(
        "hello\n[1,2]\n{not json\n\n  \"quoted\"\n{\"type\":\"assistant\",\"message\":\"flat\"}\n"
        "{\"type\":\"assistant\",\"message\":{\"content\":{\"type\":\"tool_use\",\"name\":\"Bash\"}}}\n");
    EXPECT_EQ(events, CliEvents{});
    EXPECT_EQ(readEvents(""), CliEvents{});
}

// One result event as the whole stream, with the error it must leave; an empty error means the run
// succeeded.
struct ResultCase {
    std::string name;
    std::string line;
    std::string error;
};

TEST(StreamEvents, AResultEventReportsAnErrorUnlessItIsASuccess) {
    // The error is chosen in steps: the trimmed result text, else the subtype, else a fixed
    // sentence. A blank result of "   " therefore falls through to "error_during_execution", and a
    // result of 42 is passed over for "oops". A true is_error outweighs a subtype of success, and
    // a missing success is an error even when is_error is false.
    const ResultCase cases[] = {
        {"success", R"({"type":"result","subtype":"success","is_error":false,"result":"done"})", ""},
        {"success without is_error", R"({"type":"result","subtype":"success","result":"done"})", ""},
        {"error with text", R"({"type":"result","subtype":"success","is_error":true,"result":"  API down \n"})",
         "API down"},
        {"error, blank text, a subtype", R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"   "})",
         "error_during_execution"},
        {"error with neither", R"({"type":"result","is_error":true})", "the run did not finish"},
        {"not an error but no success", R"({"type":"result","subtype":"error_max_turns","is_error":false})",
         "error_max_turns"},
        {"no subtype at all", R"({"type":"result","result":""})", "the run did not finish"},
        {"a subtype that is not text", R"({"type":"result","subtype":{"code":7}})", R"({"code":7})"},
        {"result that is not text", R"({"type":"result","subtype":"oops","result":42})", "oops"},
    };
    for (const auto& c : cases) EXPECT_EQ(readEvents(c.line).error, c.error) << c.name;
}

TEST(StreamEvents, LaterResultsOverwriteButAnEarlierErrorStays) {
    // The second result succeeds and replaces the text, yet the error stays "first", so a late
    // success cannot hide a failure. Its null structured_output counts as absent and leaves
    // {"a":1} in place.
    const auto events = readEvents(
        R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"first","structured_output":{"a":1}})"
        "\n"
        R"({"type":"result","subtype":"success","result":"second","structured_output":null})");
    EXPECT_EQ(events.error, "first");
    EXPECT_EQ(events.text, "second");
    EXPECT_EQ(events.structured, Json::parse(R"({"a":1})"));

    // A result without text leaves the earlier "one" standing, while false is a real value and,
    // unlike null, replaces [1].
    const auto later = readEvents(
        R"({"type":"result","subtype":"success","result":"one","structured_output":[1]})"
        "\n"
        R"({"type":"result","subtype":"success","structured_output":false})");
    EXPECT_EQ(later.text, "one");
    EXPECT_EQ(later.structured, Json(false));
    EXPECT_EQ(later.error, "");
}

TEST(StreamEvents, PluginToolNamesSplitAtTheFirstDoubleUnderscoreAfterTheServer) {
    struct Case {
        std::string name, server, tool;
    };
    // After the exact prefix "mcp__", the server runs up to the next double underscore and the
    // tool is all that follows, so "my_server__list__all" gives "my_server" and "list__all". A
    // name with no second separator, a server part that starts with an underscore, or a prefix in
    // capitals is kept whole as a built-in tool.
    const Case cases[] = {
        {"mcp__my_server__list__all", "my_server", "list__all"},
        {"mcp__a_b_c__t", "a_b_c", "t"},
        {"mcp__mail__send", "mail", "send"},
        {"Read", "claude code", "Read"},
        {"mcp__broken", "claude code", "mcp__broken"},
        {"mcp___lead__x", "claude code", "mcp___lead__x"},
        {"MCP__mail__send", "claude code", "MCP__mail__send"},
    };
    for (const auto& c : cases) {
        const auto events = readEvents(R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":")" +
                                       c.name + R"("}]}})");
        ASSERT_EQ(events.calls.size(), 1u) << c.name;
        EXPECT_EQ(events.calls[0].server, c.server) << c.name;
        EXPECT_EQ(events.calls[0].tool, c.tool) << c.name;
        // These events carry no input, so the summary is the bare tool name with no trailing
        // blank.
        EXPECT_EQ(events.calls[0].summary, c.tool) << c.name;
    }
}

TEST(StreamEvents, AResultMarksTheLatestCallWithItsId) {
    const auto events = readEvents(
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read"},{"type":"tool_use","name":""},{"type":"tool_use","id":7,"name":"Glob"}]}})"
        "\n"
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Grep"}]}})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true}]}})");
    // Four uses go in and three come out: the one with an empty name is dropped, while the one
    // whose id is a number is kept.
    ASSERT_EQ(events.calls.size(), 3u);
    EXPECT_TRUE(events.calls[0].ok);
    EXPECT_TRUE(events.calls[1].ok);
    // Read and Grep share the id t1, and the failure lands on Grep, the later of the two.
    EXPECT_FALSE(events.calls[2].ok);
    EXPECT_EQ(events.calls[2].tool, "Grep");

    // A later result without an error sets the call back to succeeded.
    const auto again = readEvents(
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read"}]}})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true}]}})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":"yes"}]}})");
    // The text "yes" is not the boolean true, so it does not count as an error.
    EXPECT_TRUE(again.calls[0].ok);
}

TEST(ToolCallArguments, AreDescribedInOrderAndCutAtFortyCharacters) {
    const std::string forty(40, 'x');
    // The value of a has exactly forty characters and stays whole; b has forty-one and is cut.
    // Text is written bare and other values as compact JSON. The keys keep the order they arrived
    // in: n stands before list, which sorting would reverse.
    const Json input = Json::parse(R"({"a":")" + forty + R"(","b":")" + forty + R"(y","n":3.5,"list":[1,"two"],"none":null,"o":{"k":true}})");
    EXPECT_EQ(cli_notes::_describeArgs(input),
              "a=" + forty + ", b=" + forty + "…, n=3.5, list=[1,\"two\"], none=null, o={\"k\":true}");
    EXPECT_EQ(cli_notes::_describeArgs(Json::object()), "");
    // Forty characters counted as the board's other programs count them: an emoji is two.
    const std::string emojis = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80";  // two faces, four units
    const Json wide = {{"s", std::string(38, 'a') + emojis}};
    // Thirty-eight letters and the first face make forty units, so the second face is cut off
    // whole.
    EXPECT_EQ(cli_notes::_describeArgs(wide), "s=" + std::string(38, 'a') + "\xF0\x9F\x98\x80…");
}

TEST(ToolCallRecord, TravelsAsJsonAndBecomesAToolUse) {
    const ToolCall call{"mail_box", "send", false, "send to=x"};
    EXPECT_EQ(call.toJson(), Json::parse(R"({"server":"mail_box","tool":"send","ok":false,"summary":"send to=x"})"));
    EXPECT_EQ(ToolCall::fromJson(call.toJson()), call);
    // A record without ok reads as a success, the same state a call has before its result arrives.
    EXPECT_TRUE(ToolCall::fromJson(Json::object()).ok);
    // The outcome moves to the output and the rest of the record becomes the input.
    const auto use = cli_notes::toolUseOf(call);
    EXPECT_EQ(use.name, "mail_box.send");
    EXPECT_EQ(use.input, Json::parse(R"({"server":"mail_box","tool":"send","summary":"send to=x"})"));
    EXPECT_EQ(use.output, Json::parse(R"({"ok":false})"));
}

// An answer with the report and the notes expected from it; notes are raw JSON, as splitNotes does
// not check their shape.
struct SplitCase {
    std::string name;
    std::string answer;
    std::string report;
    std::vector<Json> notes;
};

TEST(MemoryNotes, SplitTheAnswerAtItsLastMemoryBlock) {
    const Json note1 = {{"id", "a"}, {"body", "one"}};
    const Json note2 = {{"id", "b"}, {"body", "two"}};
    // A block needs its label at a line start and a closing fence; otherwise the answer stays
    // whole, only trimmed. A complete block leaves the report even if its content is no JSON list,
    // and then gives no notes. Text after the block is dropped, and entries such as the bare 3 are
    // passed on.
    const SplitCase cases[] = {
        {"no block", "  All done.  \n", "All done.", {}},
        {"a line MEMORY then a json fence", "Done.\n\nMEMORY\n```json\n[{\"id\":\"a\",\"body\":\"one\"}]\n```\nafter",
         "Done.", {note1}},
        {"a fence labelled MEMORY", "Done.\n```MEMORY\n[{\"id\":\"a\",\"body\":\"one\"}, 3]\n```", "Done.",
         {note1, Json(3)}},
        {"a json fence labelled MEMORY, any case, with blanks", "Done.\n  ```json  memory \t\n [] \n```", "Done.", {}},
        {"a plain fence under MEMORY", "Done.\n\tMemory \n ```\n[{\"id\":\"b\",\"body\":\"two\"}]```", "Done.", {note2}},
        {"at the very start", "MEMORY\n```\n[{\"id\":\"a\",\"body\":\"one\"}]\n```", "", {note1}},
        {"two blocks keep the first in the report",
         "Start\nMEMORY\n```\n[{\"id\":\"a\",\"body\":\"one\"}]\n```\nMiddle\n```MEMORY\n[{\"id\":\"b\",\"body\":\"two\"}]\n```",
         "Start\nMEMORY\n```\n[{\"id\":\"a\",\"body\":\"one\"}]\n```\nMiddle", {note2}},
        {"an object inside", "Done.\nMEMORY\n```\n{\"id\":\"a\"}\n```", "Done.", {}},
        {"not JSON inside", "Done.\nMEMORY\n```\nremember the milk\n```", "Done.", {}},
        {"MEMORY not at a line start", "Done. MEMORY\n```\n[1]\n```", "Done. MEMORY\n```\n[1]\n```", {}},
        {"no closing fence", "Done.\nMEMORY\n```\n[1]\n", "Done.\nMEMORY\n```\n[1]", {}},
    };
    for (const auto& c : cases) {
        const auto split = splitNotes(c.answer);
        EXPECT_EQ(split.report, c.report) << c.name;
        EXPECT_EQ(split.notes, c.notes) << c.name;
    }
}

TEST(ReportOnly, KeepsWhatFollowsTheLastReportHeading) {
    // The last heading wins and what follows is trimmed. With only blanks below the heading the
    // whole answer comes back untouched, so a report is not lost to an empty section.
    const std::pair<std::string, std::string> cases[] = {
        {"No heading here.", "No heading here."},
        {"Thinking...\n## Report\n  The site is up.  \n", "The site is up."},
        {"## Report\nold\n## Report\nnew", "new"},
        {"Work.\n## Report\n \n\t", "Work.\n## Report\n \n\t"},
        {"## report\nlower case is not the heading", "## report\nlower case is not the heading"},
        {"", ""},
    };
    for (const auto& [answer, report] : cases) EXPECT_EQ(reportOnly(answer), report) << answer;
}

}  // namespace cli_notes_test
}  // namespace velka
