/*
 * Checks the Markdown work logs kept for a bot and a task, and the texts made from them. Plain
 * tests pin down the helpers first: file names, time stamps, parsing and the one-line summary. The
 * fixtures then write real logs in a board folder through recordWork, with a clock they set by
 * hand, and read them back as file bytes, as parsed records, or through describeWork and
 * latestWork. Stamps are written in local time to the minute and turned back into UTC, so the
 * expected values depend on the time zone the tests run in.
 */
#include "history/work_history.hpp"

#include "board_folder.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velka {
namespace work_history_test {

namespace fs = std::filesystem;
using testing::at;
using testing::BoardFolderTest;
using testing::readFile;
using testing::writeFile;
using work_history::describeWork;
using work_history::latestWork;
using work_history::LatestWork;
using work_history::recordWork;
using work_history::WorkTask;

// A run of other bytes becomes one dash, and dashes at either end are dropped: "../../etc/passwd"
// gives "-etc-passwd", then "etc-passwd". Dashes already inside stay as they are, so "--a--b--"
// keeps its double dash. The two bytes of one accented letter make a single dash, and a number
// with nothing left falls back to "task".
TEST(WorkLogName, KeepsLettersDigitsAndDashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"TASK-101", "TASK-101.md"},  {"TASK 7/b", "TASK-7-b.md"}, {"///", "task.md"},
        {"", "task.md"},              {"--a--b--", "a--b.md"},    {"t\xC3\xA2sk 1", "t-sk-1.md"},
        {"../../etc/passwd", "etc-passwd.md"},
    };
    for (const auto& [number, name] : cases) EXPECT_EQ(work_history::logFileName(number), name) << number;
}

TEST(WorkLogStamp, IsTheLocalTimeWithTwoDigitParts) {
    // Tests run in Europe/London: GMT in winter, an hour ahead in summer.
    EXPECT_EQ(work_history::stampOf(at("2026-01-05T09:07:00Z")), "2026-01-05 09:07");
    // Seconds are cut, not rounded: 23:30:59 UTC is 00:30:59 in London, on the next day, and the
    // stamp says 00:30.
    EXPECT_EQ(work_history::stampOf(at("2026-07-01T23:30:59Z")), "2026-07-02 00:30");
}

TEST(WorkLogStamp, ReadsBackAsUtc) {
    // Only the start of the entry is read, so text after the stamp does no harm, while a leading
    // space or a one-digit month gives an empty string. The seconds were never stored and come
    // back as zero.
    const std::pair<std::string, std::string> cases[] = {
        {"2026-01-05 09:07\nDid it.", "2026-01-05T09:07:00.000Z"},
        {"2026-07-02 00:30", "2026-07-01T23:30:00.000Z"},
        {"2026-1-05 09:07", ""},
        {"no stamp", ""},
        {" 2026-01-05 09:07", ""},
    };
    for (const auto& [entry, iso] : cases) EXPECT_EQ(work_history::detail::_fromStamp(entry), iso) << entry;
}

TEST(WorkLogParse, SplitsTheHeaderAndTheEntries) {
    struct Case {
        std::string text;
        work_history::Parsed parsed;
    };
    // Only a line starting with "## " opens an entry, so "### heading inside" stays in the text of
    // its entry. A heading with nothing after it yields no entry: "## \n\n## x" gives just "x".
    // Empty text gives an empty title and no entries.
    const Case cases[] = {
        {"# TASK-1 Title\n\n## 2026-01-05 09:00\nA\n\n## 2026-01-06 09:00\nB\n",
         {"TASK-1 Title", {"2026-01-05 09:00\nA", "2026-01-06 09:00\nB"}}},
        {"", {"", {}}},
        {"# Only a title\n", {"Only a title", {}}},
        {"  #   Spaced  \n\n## \n\n## x", {"Spaced", {"x"}}},
        {"# T\n\n## a\n### heading inside\n\nmore", {"T", {"a\n### heading inside\n\nmore"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(work_history::detail::_parse(c.text), c.parsed) << c.text;
}

TEST(WorkLogFirstLine, GivesTheFirstSentenceWithoutMarks) {
    // Blank lines, table rows and a short label ending in a colon are passed over; a label of 30
    // letters is skipped and one of 31 is taken as the line. A sentence ends at a mark followed by
    // a space or the end, so "2.5" does not cut it. Double underscores go only at the edge of a
    // word, which keeps snake__case__name whole. The result is held to 240 characters.
    const std::pair<std::string, std::string> cases[] = {
        {"Summary:\n- Fixed **the** `login` bug. Then more.", "Fixed the login bug."},
        {"", ""},
        {"| a | b |\n\n   \nplain line without end", "plain line without end"},
        {std::string(30, 'A') + ":\nnext", "next"},
        {std::string(31, 'A') + ":\nnext", std::string(31, 'A') + ":"},
        {"Not a label: it has spaces\nnext", "Not a label: it has spaces"},
        {"* __Done__ with it! More", "Done with it!"},
        {"(__see__ this) ok", "(see this) ok"},
        {"snake__case__name stays", "snake__case__name stays"},
        {"Version 2.5 released", "Version 2.5 released"},
        {"Really? Yes.", "Really?"},
        {std::string(300, 'x'), std::string(240, 'x')},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(work_history::detail::_firstLine(text), line) << text;
}

class WorkLogs : public BoardFolderTest {
protected:
    // One clock serves the whole test; record() sets it anew, so this start time matters only
    // until the first call.
    ManualClock clock{at("2026-01-05T09:00:00Z")};
    // The name is used as given, without passing through logFileName, so callers must give the
    // finished file name with its ".md".
    std::string logPath(const std::string& bot, const std::string& name) {
        return folder / ("bots/" + bot + "/memory/tasks/" + name);
    }
    // The clock is set before the entry is written because recordWork takes the stamp from it.
    // Times may go backwards between calls.
    void record(const std::string& bot, const WorkTask& task, const std::string& text, const char* when) {
        clock.set(at(when));
        recordWork(folder.str(), bot, task, text, clock);
    }
};

TEST_F(WorkLogs, AppendsDatedEntriesUnderTheLatestTitle) {
    record("bot-1", {"TASK-101", "Fix the login"}, "  Fixed it.  ", "2026-01-05T09:07:00Z");
    EXPECT_EQ(readFile(logPath("bot-1", "TASK-101.md")), "# TASK-101 Fix the login\n\n## 2026-01-05 09:07\nFixed it.\n");
    // The second title replaces the first in the header while the older entry stays untouched.
    // 08:30 UTC in July is stamped 09:30, as summer time applies to the entry's own date.
    record("bot-1", {"TASK-101", "Fix the login page"}, "Second\nline", "2026-07-01T08:30:00Z");
    EXPECT_EQ(readFile(logPath("bot-1", "TASK-101.md")),
              "# TASK-101 Fix the login page\n\n## 2026-01-05 09:07\nFixed it.\n\n## 2026-07-01 09:30\nSecond\nline\n");
}

TEST_F(WorkLogs, RecordsNothingWithoutBotNumberOrText) {
    record("", {"TASK-1", "t"}, "text", "2026-01-05T09:00:00Z");
    record("bot-1", {"", "t"}, "text", "2026-01-05T09:00:00Z");
    record("bot-1", {"TASK-1", "t"}, " \n\t", "2026-01-05T09:00:00Z");
    // Even the folder must be missing: the checks on bot, number and trimmed text have to come
    // before anything is created on disk.
    EXPECT_FALSE(fs::exists(folder / "bots"));
}

TEST_F(WorkLogs, AHeadingInTheTextCannotStartAnEntry) {
    // A "## " line inside the text would be read by _parse as a new entry, making four entries of
    // these two. It is therefore written one level deeper, as "###", and the blank line before it
    // goes too.
    record("bot-1", {"TASK-1", "Report"}, "Done.\n\n## Findings\nAll good.\n## More", "2026-01-05T09:00:00Z");
    record("bot-1", {"TASK-1", "Report"}, "Again.", "2026-01-05T10:00:00Z");
    EXPECT_EQ(readFile(logPath("bot-1", "TASK-1.md")),
              "# TASK-1 Report\n\n## 2026-01-05 09:00\nDone.\n### Findings\nAll good.\n### More\n\n## 2026-01-05 10:00\nAgain.\n");
    EXPECT_EQ(work_history::detail::_records(folder.str(), "bot-1").at(0).logEntries.size(), 2u);
}

TEST_F(WorkLogs, CutsLongTextsAndKeepsTheNewest300Entries) {
    record("bot-1", {"TASK-1", "Long"}, std::string(10000, 'x'), "2026-01-05T09:00:00Z");
    auto records = work_history::detail::_records(folder.str(), "bot-1");
    ASSERT_EQ(records.size(), 1u);
    // The limit applies to the text alone: 8,000 characters are kept after the stamp line, with no
    // sign that something was cut.
    EXPECT_EQ(records[0].logEntries.at(0), "2026-01-05 09:00\n" + std::string(8000, 'x'));

    for (int i = 0; i < 300; ++i) {
        // The clock returns to midnight on each pass because advance() is relative; entry i is
        // thus stamped i minutes after midnight, and the last one, 299, at 04:59.
        clock.set(at("2026-01-06T00:00:00Z"));
        clock.advance(std::chrono::minutes(i));
        recordWork(folder.str(), "bot-2", {"TASK-2", "Many"}, "entry " + std::to_string(i), clock);
    }
    EXPECT_EQ(work_history::detail::_records(folder.str(), "bot-2").at(0).logEntries.size(), 300u);
    // This moves the clock from 04:59 to 05:00. The 301st entry pushes out the oldest, so the log
    // now starts at entry 1, stamped 00:01.
    clock.advance(std::chrono::minutes(1));
    recordWork(folder.str(), "bot-2", {"TASK-2", "Many"}, "entry 300", clock);
    const auto entries = work_history::detail::_records(folder.str(), "bot-2").at(0).logEntries;
    ASSERT_EQ(entries.size(), 300u);
    EXPECT_EQ(entries.front(), "2026-01-06 00:01\nentry 1");
    EXPECT_EQ(entries.back(), "2026-01-06 05:00\nentry 300");
}

TEST_F(WorkLogs, ALogIsReplacedWholeThroughATemporaryFile) {
    // Leaves a log in place first, so the write checked below replaces an existing file.
    record("bot-1", {"TASK-1", "t"}, "one", "2026-01-05T09:00:00Z");
    testing::expectWrittenThroughRename(logPath("bot-1", "TASK-1.md"),
                                        [&] { record("bot-1", {"TASK-1", "t"}, "two", "2026-01-05T10:00:00Z"); });
}

TEST_F(WorkLogs, AnUnreadableLogIsSetAsideNotWrittenOver) {
    const std::string broken = "# TASK-1 t\n\n## 2026-01-05 09:00\nold \xFF\xFE bytes\n";
    writeFile(logPath("bot-1", "TASK-1.md"), broken);
    std::vector<std::string> warnings;
    // The sink refers to the local list, so the previous sink is put back before the ASSERT below
    // can leave the test.
    auto previous = setWarnSink([&](std::string_view line) { warnings.emplace_back(line); });
    record("bot-1", {"TASK-1", "t"}, "new", "2026-01-05T10:00:00Z");
    setWarnSink(previous);
    // The copy must match byte for byte, including the part that was still readable. The new log
    // starts afresh with only the new entry.
    EXPECT_EQ(readFile(logPath("bot-1", "TASK-1.md") + ".invalid"), broken);
    EXPECT_EQ(readFile(logPath("bot-1", "TASK-1.md")), "# TASK-1 t\n\n## 2026-01-05 10:00\nnew\n");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "TASK-1.md was invalid (not UTF-8 text); kept a copy alongside it");
}

const std::string kWorkIntro =
    "Your record of the work you have done on tasks \xE2\x80\x94 what each run and each watch pass did. Answer questions "
    "about past work from this, and say so when it does not cover what is asked.\n\nTasks you have a record for:\n";

// Three tasks whose recording order differs from their dates: TASK-103 is written last but has the
// oldest entry, so a list sorted by write time would fail.
class WorkBlock : public WorkLogs {
protected:
    void SetUp() override {
        WorkLogs::SetUp();
        record("bot-1", {"TASK-101", "Fix the login"}, "Fixed the redirect.\nDetails here.", "2026-01-05T09:00:00Z");
        record("bot-1", {"TASK-101", "Fix the login"}, "Checked again.", "2026-01-06T10:30:00Z");
        record("bot-1", {"TASK-102", "Write report"}, "Drafted the report.", "2026-01-07T08:00:00Z");
        record("bot-1", {"TASK-103", "Clean inbox"}, "Sorted mail.", "2026-01-04T07:00:00Z");
    }
    // Sorted by the latest entry of a task, newest first. The index names the tasks that have a
    // log, also those whose section is not shown.
    const std::string index =
        "- TASK-102 Write report: 1 entry, last 2026-01-07 08:00\n"
        "- TASK-101 Fix the login: 2 entries, last 2026-01-06 10:30\n"
        "- TASK-103 Clean inbox: 1 entry, last 2026-01-04 07:00";
    // Later lines of an entry are indented by two spaces, which keeps them inside their list item.
    const std::string section101 =
        "### TASK-101 Fix the login (newest first)\n"
        "- 2026-01-06 10:30 \xE2\x80\x94 Checked again.\n"
        "- 2026-01-05 09:00 \xE2\x80\x94 Fixed the redirect.\n  Details here.";
    const std::string section102 = "### TASK-102 Write report (newest first)\n- 2026-01-07 08:00 \xE2\x80\x94 Drafted the report.";
};

TEST_F(WorkBlock, ATaskNamedByItsNumberIsShown) {
    const std::string expected = kWorkIntro + index + "\n\n" + section101;
    // The number is found whatever the case, and with a space, a dash or nothing before the
    // digits. Only that task gets a section.
    for (const char* question : {"what happened on task 101?", "TASK-101 status", "and task101", "Task-101"}) {
        EXPECT_EQ(describeWork(folder.str(), "bot-1", question, false), expected) << question;
    }
}

TEST_F(WorkBlock, OtherwiseLogsAreScoredByTheWordsOfTheirTitles) {
    // "report" fits TASK-102 and "login" fits TASK-101; TASK-103 shares no word with the question
    // and appears only in the index.
    EXPECT_EQ(describeWork(folder.str(), "bot-1", "is the report late, and the login?", false),
              kWorkIntro + index + "\n\n" + section102 + "\n\n" + section101);
}

TEST_F(WorkBlock, WhenNothingFitsTheTwoNewestLogsStandInOnlyWithTheFallback) {
    EXPECT_EQ(describeWork(folder.str(), "bot-1", "nothing relevant here", false), "");
    EXPECT_EQ(describeWork(folder.str(), "bot-1", "nothing relevant here", true),
              kWorkIntro + index + "\n\n" + section102 + "\n\n" + section101);
    // A bot with no logs gets an empty text, without even the introduction, though the question
    // names a task.
    EXPECT_EQ(describeWork(folder.str(), "bot-without-logs", "task 101"), "");
}

TEST_F(WorkLogs, ALongLogShowsItsNewestEntriesAndWhereTheRestAre) {
    for (int i = 0; i < 5; ++i) {
        clock.set(at("2026-01-05T09:00:00Z"));
        clock.advance(std::chrono::minutes(i));
        // The leading digit tells the entries apart; with 2,999 more characters the text is 3,000
        // long, and the stamp line adds 17.
        recordWork(folder.str(), "bot-1", {"TASK-5", "Big"}, std::to_string(i) + std::string(2999, 'x'), clock);
    }
    const std::string block = describeWork(folder.str(), "bot-1", "task 5");
    // Each entry is 3,017 characters: three fit in 12,000.
    EXPECT_NE(block.find("### TASK-5 Big (newest first; 2 older entries in " + logPath("bot-1", "TASK-5.md") + ")\n- 2026-01-05 09:04 \xE2\x80\x94 4"),
              std::string::npos);
    // Three entries take 9,051 characters and a fourth would make 12,068, so 09:02 is the oldest
    // shown and 09:01 is left to the file.
    EXPECT_NE(block.find("- 2026-01-05 09:02 \xE2\x80\x94 2"), std::string::npos);
    EXPECT_EQ(block.find("- 2026-01-05 09:01"), std::string::npos);
}

TEST_F(WorkLogs, LatestWorkKeepsTheNewestEntryOfEachTask) {
    record("bot-a", {"TASK-7", "Shared"}, "Summary:\n- Did **A**. More", "2026-01-05T09:00:00Z");
    record("bot-b", {"TASK-7", "Shared"}, "Did B.", "2026-01-05T10:00:00Z");
    record("bot-a", {"TASK-8", "Same time"}, "From A.", "2026-01-05T09:00:00Z");
    record("bot-b", {"TASK-8", "Same time"}, "From B.", "2026-01-05T09:00:00Z");
    writeFile(logPath("bot-a", "TASK-9.md"), "# TASK-9 Odd\n\n## no stamp here\nThe line.\n");
    writeFile(logPath("bot-a", "TASK-10.md"), "# TASK-10 Broken\n\n## 2026-01-05 09:00\n\xFF\n");
    // The later entry wins for TASK-7. TASK-8 is a tie, and the bot listed first keeps it. TASK-9
    // has no readable stamp but still gives its line, with an empty time. TASK-10 is not UTF-8 and
    // is left out altogether.
    const std::map<std::string, LatestWork> expected{
        {"TASK-7", {"2026-01-05T10:00:00.000Z", "Did B."}},
        {"TASK-8", {"2026-01-05T09:00:00.000Z", "From A."}},
        {"TASK-9", {"", "The line."}},
    };
    EXPECT_EQ(latestWork(folder.str(), {"bot-a", "bot-b"}), expected);
    // Only the bots passed in are looked at, so without bot-b the older entry of bot-a becomes the
    // latest. Its label, list mark and stars are gone, as in _firstLine.
    EXPECT_EQ(latestWork(folder.str(), {"bot-a"}).at("TASK-7"), (LatestWork{"2026-01-05T09:00:00.000Z", "Did A."}));
    EXPECT_EQ(LatestWork({"2026-01-05T09:00:00.000Z", "Did A."}).toJson().dump(),
              R"({"at":"2026-01-05T09:00:00.000Z","line":"Did A."})");
}

}  // namespace work_history_test
}  // namespace velka
