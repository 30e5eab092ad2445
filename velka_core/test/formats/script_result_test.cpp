/*
 * Checks the life of a script's result file: ScriptResult::fromJson() reads it, verdictOf() weighs
 * it against the exit code, and replyText() turns both, with the run folder and the log, into the
 * text handed back. Keys that are unknown or wrongly typed are carried along in extra, so writing
 * a result loses little of what the script said. The reply is built, redacted and then cut to
 * length, and the last tests depend on that order. Expectations are whole strings, so a changed
 * blank line or separator fails them.
 */
#include "formats/script_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velka {
namespace script_result_test {

ScriptResult result(std::string_view json) { return ScriptResult::fromJson(parseJson(json)); }

TEST(ScriptResultFile, ReadsKnownKeysAndKeepsEveryOtherOne) {
    struct FileCase {
        const char* in;
        const char* out;
    };
    // Known keys come out in a fixed order whatever the input order, then the others as they came.
    // A known key whose whole value has the wrong type moves to the others, as with counts 3.
    // Inside a well-typed map a bad member is dropped instead: counts loses "bad":"x" and files
    // loses "n":1. Warnings lose nothing, since entries that are not text become their compact
    // JSON.
    const FileCase cases[] = {
        {R"({})", R"({})"},
        {R"([1,2])", R"({})"},
        {R"({"ok":true,"summary":"Done"})", R"({"ok":true,"summary":"Done"})"},
        // Wrongly typed known keys come back under their own names, after the known ones.
        {R"({"ok":"yes","chat":"c","table":[1]})", R"({"chat":"c","ok":"yes","table":[1]})"},
        {R"({"halted":null,"blocked":5,"record":"r","next":"n"})", R"({"next":"n","record":"r","halted":null,"blocked":5})"},
        {R"({"counts":{"rows":3.0,"rate":0.5,"bad":"x","n":7}})", R"({"counts":{"rows":3.0,"rate":0.5,"n":7}})"},
        {R"({"files":{"out":"a.csv","n":1}})", R"({"files":{"out":"a.csv"}})"},
        {R"({"files":["a.csv"],"counts":3,"items":{},"warnings":"w"})",
         R"({"files":["a.csv"],"counts":3,"items":{},"warnings":"w"})"},
        {R"({"warnings":[1,"w",2.0,true,null,[1],{"a":1},2.5,-0.0]})",
         R"({"warnings":["1","w","2.0","true","null","[1]","{\"a\":1}","2.5","-0.0"]})"},
        {R"({"extra1":1,"record":"r","items":[1,{"a":2}],"comment":"c","blocked":"b","halted":false,"ok":false})",
         R"({"ok":false,"halted":false,"blocked":"b","items":[1,{"a":2}],"comment":"c","record":"r","extra1":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumpCompact(result(c.in).toJson()), c.out) << c.in;

    const auto r = result(R"({"ok":"yes","chat":"c","table":[1],"counts":{"rows":3}})");
    EXPECT_EQ(r.ok, std::nullopt);
    EXPECT_EQ(r.chat, "c");
    EXPECT_EQ(r.extra, parseJson(R"({"ok":"yes","table":[1]})"));
    EXPECT_EQ(r.counts, (OrderedMap<Number>{{"rows", std::int64_t{3}}}));
    // Equality holds because a wrongly typed ok is written under its own name and lands in extra
    // again on the second read.
    EXPECT_EQ(ScriptResult::fromJson(r.toJson()), r);
}

TEST(ScriptResultFile, CopyMarksTheRunNotOk) {
    // The copy sets ok to false even without arguments; a summary is replaced when one is given,
    // and other keys such as chat stay.
    const auto r = result(R"({"ok":true,"summary":"Done","chat":"c"})");
    const auto stopped = r.copyWith("stopped after 10 minutes without finishing");
    EXPECT_EQ(dumpCompact(stopped.toJson()),
              R"({"ok":false,"summary":"stopped after 10 minutes without finishing","chat":"c"})");
    EXPECT_EQ(dumpCompact(r.copyWith().toJson()), R"({"ok":false,"summary":"Done","chat":"c"})");
    EXPECT_EQ(dumpCompact(ScriptResult{}.copyWith("s").toJson()), R"({"ok":false,"summary":"s"})");
}

TEST(ScriptVerdict, FirstRuleThatHolds) {
    struct VerdictCase {
        const char* result;
        std::optional<int> exit;
        Verdict verdict;
    };
    // Blocked is tested first, then halted, and both win over the exit code. After them ok needs
    // exit 0 and no "ok":false. No exit code counts as a failure, and an empty blocked text does
    // not count as blocked.
    const VerdictCase cases[] = {
        {R"({"ok":true})", 0, Verdict::ok},
        {R"({"ok":true})", 2, Verdict::failed},
        {R"({"ok":true})", std::nullopt, Verdict::failed},
        {R"({})", 0, Verdict::ok},
        {R"({"ok":false})", 0, Verdict::failed},
        {R"({"blocked":"the login","ok":false})", 1, Verdict::blocked},
        {R"({"blocked":""})", 0, Verdict::ok},
        {R"({"halted":true,"ok":false})", 0, Verdict::halted},
        {R"({"halted":true})", std::nullopt, Verdict::halted},
        {R"({"halted":false})", 0, Verdict::ok},
        {R"({"halted":true,"blocked":"x"})", 0, Verdict::blocked},
    };
    for (const auto& c : cases) EXPECT_EQ(verdictOf(result(c.result), c.exit), c.verdict) << c.result;
    EXPECT_EQ(verdictWord(Verdict::halted), "HALTED");
    EXPECT_EQ(verdictFromWord("BLOCKED"), Verdict::blocked);
    // Words are matched in capitals, and an unknown word reads as failed, so a garbled verdict
    // cannot pass for a success.
    EXPECT_EQ(verdictFromWord("ok"), Verdict::failed);
}

TEST(ScriptResultFile, ResultPathInTheRunFolder) {
    // The separator follows the folder's own style: a backslash is used for a path with
    // backslashes alone, a slash once the path has one, as in the mixed case. A separator already
    // at the end is not doubled, and an empty folder gives the bare file name.
    EXPECT_EQ(detail::_under(""), "result.json");
    EXPECT_EQ(detail::_under("/runs/r1"), "/runs/r1/result.json");
    EXPECT_EQ(detail::_under("/runs/r1/"), "/runs/r1/result.json");
    EXPECT_EQ(detail::_under(R"(C:\runs\r1)"), R"(C:\runs\r1\result.json)");
    EXPECT_EQ(detail::_under(R"(C:\runs\r1\)"), R"(C:\runs\r1\result.json)");
    EXPECT_EQ(detail::_under(R"(C:\runs/r1)"), R"(C:\runs/r1/result.json)");
}

// The name is what replies show when the result has no summary or an empty one.
Script script() { return toScript("daily", parseJson(R"({"name":"Daily report"})")); }

struct ReplyCase {
    const char* result;  // nullptr: no result file
    std::optional<int> exit;
    const char* log;
    std::string text;
    bool failed;
};

TEST(ScriptReply, VerdictFirstAndTheRunFolderLast) {
    const std::string files = "\n\nFiles:\n- run: /runs/r1";
    // The log is quoted for FAILED and for no other verdict, trimmed, and left out when blank. The
    // failed flag also goes with FAILED alone, so BLOCKED and HALTED replies leave it false.
    // Leftover keys appear as one JSON line, but a wrongly typed ok or halted is kept out of it.
    // The run folder replaces an existing "run" entry in its place, so "/old" gives way between
    // out and log; otherwise it is added at the end.
    const ReplyCase cases[] = {
        {R"({"ok":true,"summary":"Sent 3 mails"})", 0, "noise", "OK: Sent 3 mails" + files, false},
        {R"({"ok":true,"summary":"Sent 3 mails"})", 2, "  boom \n", "FAILED: Sent 3 mails\n\nLast of its log:\nboom" + files, true},
        {R"({"ok":true,"summary":"Sent 3 mails"})", 2, " \n ", "FAILED: Sent 3 mails" + files, true},
        {R"({"blocked":"the login","ok":false})", 1, "trace", "BLOCKED: Daily report\nBlocked by: the login" + files, false},
        {R"({"halted":true,"summary":""})", 0, "trace", "HALTED: Daily report" + files, false},
        {nullptr, std::nullopt, "", "FAILED: Daily report ended (exit killed) without a result." + files, true},
        {nullptr, 3, "trace\n", "FAILED: Daily report ended (exit 3) without a result.\n\nLast of its log:\ntrace" + files, true},
        {R"({"summary":"S","counts":{"rows":3.0,"rate":0.5},"warnings":["careful",1],"next":"Look again",)"
         R"("chat":"hi","table":{"a":1},"ok":"yes","record":"r","halted":"no","next2":""})",
         0, "", "OK: S\nCounts: rows 3, rate 0.5\nWarning: careful\nWarning: 1\nNext: Look again\n\n"
                R"({"chat":"hi","record":"r","table":{"a":1},"next2":""})" + files, false},
        {R"({"counts":{},"next":"","blocked":"","comment":"c"})", 0, "", "OK: Daily report\n\n{\"comment\":\"c\"}" + files, false},
        {R"({"files":{"out":"/x/out.csv","run":"/old","log":"/x/log"}})", 0, "",
         "OK: Daily report\n\nFiles:\n- out: /x/out.csv\n- run: /runs/r1\n- log: /x/log", false},
        {R"({"files":{"out":"/x/out.csv"},"items":[{"a":1},"b"]})", 0, "",
         "OK: Daily report\n\nItems (2):\n- {\"a\":1}\n- \"b\"\n\nFiles:\n- out: /x/out.csv\n- run: /runs/r1", false},
    };
    for (const auto& c : cases) {
        // Stays empty for a null case, which is how a run that left no result file is passed on.
        std::optional<ScriptResult> r;
        if (c.result) r = result(c.result);
        EXPECT_EQ(replyText(script(), r, "/runs/r1", c.exit, c.log), (ReplyText{c.text, c.failed}))
            << (c.result ? c.result : "no result");
    }
}

TEST(ScriptReply, ListsAtMostTwentyItems) {
    auto itemsReply = [](int n) {
        Json items = Json::array();
        for (int i = 1; i <= n; ++i) items.push_back(i);
        return replyText(script(), ScriptResult::fromJson(Json{{"items", items}}), "/r", 0, "").text;
    };
    std::string twenty = "OK: Daily report\n\nItems (20):";
    for (int i = 1; i <= 20; ++i) twenty += "\n- " + std::to_string(i);
    EXPECT_EQ(itemsReply(20), twenty + "\n\nFiles:\n- run: /r");
    // The heading still gives the full count, so a reader can tell that five items are not shown.
    std::string twentyFive = "OK: Daily report\n\nItems (25, first 20):";
    for (int i = 1; i <= 20; ++i) twentyFive += "\n- " + std::to_string(i);
    EXPECT_EQ(itemsReply(25), twentyFive + "\n\nFiles:\n- run: /r");
}

TEST(ScriptReply, ALongReplyIsCutAndPointsAtTheResultFile) {
    const std::string summary(7000, 'x');
    const auto reply = replyText(script(), ScriptResult::fromJson(Json{{"summary", summary}}), R"(C:\runs\r1)", 0, "");
    // The kept part is 5800 units: 4 for "OK: " and 5796 of the summary. The notice follows, and
    // the Files section is lost with the rest.
    EXPECT_EQ(reply.text, "OK: " + std::string(5796, 'x') + "\n… cut short; the full result is in C:\\runs\\r1\\result.json");
    // Exactly 6000 units stays whole.
    const std::string fits(6000 - std::string("OK: \n\nFiles:\n- run: /r").size(), 'y');
    EXPECT_EQ(replyText(script(), ScriptResult::fromJson(Json{{"summary", fits}}), "/r", 0, "").text,
              "OK: " + fits + "\n\nFiles:\n- run: /r");
    // Units, not bytes: a character outside the basic plane counts two and is never split.
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string wide;
    for (int i = 0; i < 3000; ++i) wide += emoji;
    const auto cut = replyText(script(), ScriptResult::fromJson(Json{{"summary", "a" + wide}}), "/r", 0, "").text;
    std::string kept = "OK: a";
    // "OK: a" is 5 units and 2897 pairs add 5794, making 5799. Another pair would end at 5801,
    // past the 5800 kept, so the cut stops one unit early.
    for (int i = 0; i < 2897; ++i) kept += emoji;
    EXPECT_EQ(cut, kept + "\n… cut short; the full result is in /r/result.json");
}

TEST(ScriptReply, ValuesLentToTheRunAreRedactedLongestFirst) {
    const auto r = result(R"({"ok":false,"summary":"token hunter22 refused","chat":"key=hunter2"})");
    // The shorter value is a prefix of the longer. Replacing it first would turn the longer one
    // into "[redacted]2" and give away its last character. The empty entry must be skipped, as it
    // would match everywhere.
    const auto reply = replyText(script(), r, "/runs/r1", 0, "login with hunter2 then hunter22\n",
                                 {"", "hunter2", "hunter22"});
    EXPECT_EQ(reply.text,
              "FAILED: token [redacted] refused\n\n{\"chat\":\"key=[redacted]\"}\n\nLast of its log:\n"
              "login with [redacted] then [redacted]\n\nFiles:\n- run: /runs/r1");
    EXPECT_TRUE(reply.failed);
    // Redaction happens before the cut, so a secret across the cut cannot leave a visible part.
    const std::string secret = "s3cr3t-value";
    const std::string summary = std::string(5790, 'x') + secret + std::string(500, 'y');
    const auto cut = replyText(script(), ScriptResult::fromJson(Json{{"summary", summary}}), "/r", 0, "", {secret});
    // 4 and 5790 units leave 6 before the cut at 5800, which hold "[redac". Cutting first would
    // have shown the first six characters of the secret there.
    EXPECT_EQ(cut.text, "OK: " + std::string(5790, 'x') + "[redac" + "\n… cut short; the full result is in /r/result.json");
}

}  // namespace script_result_test
}  // namespace velka
