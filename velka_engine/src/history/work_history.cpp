/*
 * Keeps a Markdown log for each task a bot works on and builds the prompt's work block and the
 * sidebar's latest lines from those logs. Writing reads the old log, appends a stamped entry,
 * drops the oldest beyond the limit and replaces the file. Both readers go through _records, which
 * parses a bot's logs and sorts them by newest stamp. No log content is held between calls, so the
 * files are the shared state. Writer and parser must agree on the entry separator, and a title
 * must begin with the task number, because the readers take its first word as the number.
 */
#include "history/work_history.hpp"

#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "history/memory.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace velka::work_history {

namespace {

// The length of a stamp as stampOf writes it, "2026-01-05 09:07", so cutting an entry here leaves
// its stamp.
constexpr std::size_t kStampLength = 16;
constexpr std::size_t kLatestLineLength = 240;
// Counted without the closing colon: a word of 30 characters plus ":" is still a label.
constexpr std::size_t kLabelLength = 30;
constexpr std::size_t kFallbackLogs = 2;

// Shared by recordWork and _parse. Were it changed, logs already on disk would parse as a title
// without entries and drop out of the record.
const std::string kEntrySeparator = "\n\n## ";

// A text read from a log file, or none when it cannot be read or is not UTF-8.
std::optional<std::string> readLog(const std::string& path, std::string* why = nullptr) {
    std::string text;
    try {
        text = readTextFile(path);
    } catch (const FileError& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
    // The parser and the UTF-16 counts work on valid text, so other bytes make the log unreadable:
    // recordWork then sets it aside, while _records passes over it.
    if (!isValidUtf8(text)) {
        if (why) *why = "not UTF-8 text";
        return std::nullopt;
    }
    return text;
}

std::string firstWordOf(std::string_view title) {
    // Without a space find gives npos, which min turns into the full size, so a one-word title
    // comes back whole.
    return std::string(title.substr(0, std::min(title.find(' '), title.size())));
}

std::string afterFirstWord(std::string_view title) {
    std::size_t space = title.find(' ');
    return space == std::string_view::npos ? std::string() : std::string(title.substr(space + 1));
}

// "\b", the word with each run of other characters as "[- ]?", "\b": TASK-101 is found as
// task 101, task-101 or task101.
std::optional<Regex> numberPattern(std::string_view lowerWord) {
    // "task-101" becomes \btask[- ]?101\b. The closing boundary keeps the pattern of task-1 from
    // matching inside "task-101", where a digit follows the 1.
    std::string pattern = "\\b";
    bool inOther = false;
    for (char c : lowerWord) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (plain) {
            pattern.push_back(c);
            inOther = false;
        } else if (!inOther) {
            // A run such as "--" adds one optional separator. The characters themselves are not
            // copied, so a dot or bracket in a title cannot act as pattern syntax.
            pattern += "[- ]?";
            inOther = true;
        }
    }
    pattern += "\\b";
    return Regex::compile(pattern);
}

// Puts stamp and first line on one row and indents the rest by two spaces so that it stays inside
// the list item: "stamp\none\n\ntwo" becomes "stamp — one\n  two", the blank line being swallowed
// by the run of breaks.
std::string shownEntry(std::string_view entry) {
    static const Regex breaks = Regex::constant("[\\r\\n]+");
    std::size_t nl = entry.find('\n');
    if (nl == std::string_view::npos) return std::string(entry);
    return std::string(entry.substr(0, nl)) + " \xE2\x80\x94 " + breaks.replace(entry.substr(nl + 1), "\n  ");
}

}  // namespace

LatestWork LatestWork::fromJson(const Json& json) {
    return LatestWork{textOr(json, "at"), textOr(json, "line")};
}

Json LatestWork::toJson() const {
    Json j = Json::object();
    j["at"] = at;
    j["line"] = line;
    return j;
}

std::string detail::_tasksRoot(const std::string& dataFolder, std::string_view botId) {
    return (fs::path(layout::botDirectory(dataFolder, botId)) / "memory" / "tasks").string();
}

// Replaces each run of other characters by one dash and strips dashes at both ends, so " #7 "
// passes through "-7-" to "7.md". Slashes and dots are replaced too, which keeps the result a
// single file name.
std::string logFileName(std::string_view taskNumber) {
    std::string name;
    for (char c : taskNumber) {
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (kept) {
            name.push_back(c);
        } else if (name.empty() || name.back() != '-') {
            name.push_back('-');
        }
    }
    std::size_t first = name.find_first_not_of('-');
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && name.back() == '-') name.pop_back();
    // A number without a single kept character, such as "///", would leave just the extension, so
    // it is stored as "task.md".
    return (name.empty() ? "task" : name) + ".md";
}

// The padding to two digits matters beyond looks: _records compares stamps as text, and "09:07"
// must sort before "10:00".
std::string stampOf(Instant at) {
    LocalTime t = toLocal(at);
    return std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + " " + twoDigits(t.hour) + ":" + twoDigits(t.minute);
}

Parsed detail::_parse(std::string_view text) {
    static const Regex headerMark = Regex::constant("^\\s*#\\s*");
    // The added line break lets a text that opens with "\n## " match the separator at once; its
    // title is then empty and its first entry is not lost.
    std::string whole = "\n" + std::string(text);
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = whole.find(kEntrySeparator, pos);
        // The piece before the first separator is the title, even when there is no separator at
        // all; in that case no entries follow.
        pieces.push_back(whole.substr(pos, hit == std::string::npos ? std::string::npos : hit - pos));
        if (hit == std::string::npos) break;
        pos = hit + kEntrySeparator.size();
    }
    Parsed parsed;
    parsed.title = trimJs(headerMark.replace(pieces.front(), ""));
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        std::string entry = trimJs(pieces[i]);
        if (!entry.empty()) parsed.logEntries.push_back(std::move(entry));
    }
    return parsed;
}

void recordWork(const std::string& dataFolder, std::string_view botId, const WorkTask& task, std::string_view text, const Clock& clock) {
    std::string body = trimJs(text);
    if (botId.empty() || task.number.empty() || body.empty()) return;
    const std::string root = detail::_tasksRoot(dataFolder, botId);
    layout::ensureDirectory(root);
    const std::string path = (fs::path(root) / logFileName(task.number)).string();

    std::vector<std::string> logEntries;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::string why;
        if (auto old = readLog(path, &why)) {
            logEntries = detail::_parse(*old).logEntries;
        } else {
            // Its entries cannot be carried over; keep the file for the person instead of
            // writing a new log over it.
            quarantine(path, why);
            // The write below would replace a file that is still in place, so a failed move ends
            // the call here with the old log untouched.
            if (fs::exists(path, ec)) throw FileError("could not set aside the unreadable work log " + path + ".");
        }
    }

    // A heading in the text could look like the start of a new entry to _parse. "Done\n\n##
    // Result" is stored as "Done\n### Result", which stays one entry.
    static const Regex headingBreak = Regex::constant("[\\r\\n]+## ");
    // The cut comes before headings are lowered, and "\n## " grows by one character there, so a
    // stored text can end slightly above the limit.
    body = utf16Cut(body, kMaxEntryText);
    logEntries.push_back(stampOf(clock.now()) + "\n" + headingBreak.replace(body, "\n### "));
    // Entries run oldest first, so the surplus leaves from the front: of 301 entries the first
    // goes.
    if (logEntries.size() > kMaxEntries) {
        logEntries.erase(logEntries.begin(), logEntries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
    }
    // The title is taken from the task as it is now, so a renamed task's log gets its new title
    // with the next entry.
    const std::string header = trimJs(task.number + " " + task.title);
    writeFileAtomic(path, "# " + header + kEntrySeparator + joinText(logEntries, kEntrySeparator) + "\n");
}

std::vector<TaskRecord> detail::_records(const std::string& dataFolder, std::string_view botId) {
    const std::string root = detail::_tasksRoot(dataFolder, botId);
    std::vector<TaskRecord> records;
    for (const std::string& name : layout::entries(root, layout::EntryKind::files)) {
        if (!endsWith(name, ".md")) continue;
        const std::string path = (fs::path(root) / name).string();
        auto text = readLog(path);
        if (!text) continue;
        Parsed parsed = detail::_parse(*text);
        // Skipping empty logs is what allows back() here and in latestWork without a further
        // check.
        if (parsed.logEntries.empty()) continue;
        // Cut before the entries are moved into the record. The text is not checked to be a stamp;
        // an entry edited by hand yields whatever its first 16 characters are.
        std::string last = utf16Cut(parsed.logEntries.back(), kStampLength);
        records.push_back(TaskRecord{path, std::move(parsed.title), std::move(parsed.logEntries), std::move(last)});
    }
    // Stamps stop at the minute, so ties happen; the stable sort leaves those in the order the
    // folder listing gave.
    std::stable_sort(records.begin(), records.end(),
                     [](const TaskRecord& a, const TaskRecord& b) { return a.last > b.last; });
    return records;
}

// Picks logs by score, fills the budget with their newest entries and puts an index of all logs in
// front, so the reader sees which tasks exist even when their entries are not shown.
std::string describeWork(const std::string& dataFolder, std::string_view botId, std::string_view question, bool fallback) {
    const auto records = detail::_records(dataFolder, botId);
    if (records.empty()) return "";

    const std::string lowerQuestion = lowerUnicode(question);
    const auto questionWordList = memory::keywordsOf(lowerQuestion);
    // As a set, a word repeated in the question still counts once for a title word.
    const std::set<std::string> questionWords(questionWordList.begin(), questionWordList.end());

    std::vector<Scored> scored;
    for (const auto& record : records) {
        std::int64_t score = 0;
        const std::string word = lowerUnicode(firstWordOf(record.title));
        auto pattern = word.empty() ? std::nullopt : numberPattern(word);
        if (pattern && pattern->test(lowerQuestion)) {
            // Naming the task outweighs shared title words, which add one point apiece: a title
            // sharing "login" and "page" with the question scores 2.
            score = 100;
        } else {
            for (const auto& w : memory::keywordsOf(afterFirstWord(record.title))) {
                score += static_cast<std::int64_t>(questionWords.count(w));
            }
        }
        scored.push_back(Scored{record, score});
    }

    // Holds pointers into records or scored, so neither vector may grow or be reordered once this
    // list is being filled.
    std::vector<const TaskRecord*> chosen;
    bool anyFits = std::any_of(scored.begin(), scored.end(), [](const Scored& s) { return s.score > 0; });
    if (!anyFits) {
        if (!fallback) return "";
        for (std::size_t i = 0; i < records.size() && i < kFallbackLogs; ++i) chosen.push_back(&records[i]);
    } else {
        // Equal scores keep the newest-first order of the records, because the sort is stable.
        std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
        for (const auto& s : scored) {
            if (s.score > 0) chosen.push_back(&s.record);
        }
    }

    // One budget serves all sections together, counting entry text without list marks, titles or
    // the index.
    std::size_t total = 0;
    std::vector<std::string> sections;
    for (const TaskRecord* record : chosen) {
        if (total >= kBlockBudget) break;
        std::vector<std::string> taken;
        for (auto it = record->logEntries.rbegin(); it != record->logEntries.rend(); ++it) {
            std::size_t length = utf16Length(*it);
            // Stopping instead of skipping keeps the shown entries an unbroken run from the
            // newest. With entries of 5000, 5000 and 3000, the third would reach 13000 and ends
            // this log at 10000; the next log may still use the remaining 2000.
            if (total + length > kBlockBudget) break;
            total += length;
            taken.push_back("- " + shownEntry(*it));
        }
        if (taken.empty()) continue;
        std::string section = "### " + record->title + " (newest first";
        if (taken.size() < record->logEntries.size()) {
            section += "; " + std::to_string(record->logEntries.size() - taken.size()) + " older entries in " + record->path;
        }
        section += ")\n" + joinText(taken, "\n");
        sections.push_back(std::move(section));
    }

    std::vector<std::string> index;
    for (const auto& record : records) {
        const std::size_t n = record.logEntries.size();
        index.push_back("- " + record.title + ": " + std::to_string(n) + " entr" + (n == 1 ? "y" : "ies") + ", last " +
                        record.last);
    }
    std::string block =
        "Your record of the work you have done on tasks \xE2\x80\x94 what each run and each watch pass did. Answer "
        "questions about past work from this, and say so when it does not cover what is asked.\n\nTasks you have a "
        "record for:\n" +
        joinText(index, "\n");
    if (!sections.empty()) block += "\n\n" + joinText(sections, "\n\n");
    return block;
}

std::map<std::string, LatestWork> latestWork(const std::string& dataFolder, const std::vector<std::string>& botIds) {
    std::map<std::string, LatestWork> latest;
    for (const auto& botId : botIds) {
        for (const auto& record : detail::_records(dataFolder, botId)) {
            const std::string number = firstWordOf(record.title);
            if (number.empty()) continue;
            const std::string& candidate = record.logEntries.back();
            const std::string at = detail::_fromStamp(candidate);
            auto it = latest.find(number);
            // Times are compared as ISO text, and an unreadable stamp gives "", which loses to a
            // readable one. On a tie the entry found first stays, so the order of botIds decides.
            if (it != latest.end() && !(it->second.at < at)) continue;
            std::size_t nl = candidate.find('\n');
            // An entry of a single line has no separate text, so the whole of it, stamp included,
            // goes to _firstLine.
            std::string_view text = nl == std::string::npos ? std::string_view(candidate)
                                                             : std::string_view(candidate).substr(nl + 1);
            latest[number] = LatestWork{at, detail::_firstLine(text)};
        }
    }
    return latest;
}

std::string detail::_fromStamp(std::string_view entry) {
    static const Regex stamp = Regex::constant("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2})");
    auto m = stamp.search(entry);
    if (!m) return "";
    auto number = [&m](std::size_t group) { return std::stoi(*m->groups[group]); };
    // The stamp carries no time zone and is read in this machine's own: 09:07 at two hours ahead
    // of UTC becomes 07:07 UTC.
    LocalTime local{number(1), number(2), number(3), number(4), number(5), 0, 0};
    return toIso(fromLocal(local));
}

std::string detail::_firstLine(std::string_view text) {
    static const Regex label = Regex::constant("^\\S+:$");
    static const Regex bullet = Regex::constant("^[-*]\\s*");
    // The mark must follow the start, a space or "(", so names with inner double underscores keep
    // them.
    static const Regex underscores = Regex::constant("(^|[\\s(])__(.+?)__");
    // The end mark must be followed by white space or the end of the line, so "v1.2 works. Next"
    // gives "v1.2 works." and not "v1.".
    static const Regex sentence = Regex::constant("^(.+?[.!?])(\\s|$)");

    std::string line;
    std::size_t pos = 0;
    // The equals sign admits an empty last line, and setting pos past the size ends the loop; if
    // no line qualifies, the result is empty.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string candidate = trimJs(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (candidate.empty() || candidate.front() == '|') continue;
        // "Result:" is passed over in favour of the line below it, but "Next steps:" contains a
        // space and therefore counts as text.
        if (label.test(candidate) && utf16Length(candidate) - 1 <= kLabelLength) continue;
        line = std::move(candidate);
        break;
    }

    if (auto m = bullet.search(line)) line.erase(0, m->end);
    line = replaceAll(replaceAll(line, "**", ""), "`", "");
    {
        // Group 1 is the character before the mark and has to be put back, or "a __b__" would lose
        // its space.
        line = trimJs(underscores.replace(line, [](const RegexMatch& m) { return *m.groups[1] + *m.groups[2]; }));
    }
    if (auto m = sentence.search(line)) line = *m->groups[1];
    if (utf16Length(line) > kLatestLineLength) line = utf16Cut(line, kLatestLineLength);
    return line;
}

}  // namespace velka::work_history
