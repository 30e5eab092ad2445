#pragma once
// Work history: per bot and task, a Markdown log of dated entries saying what each run of
// the task and each pass of its watch did; the work block of a bot's prompt and the newest
// entry of every task for the sidebar.

#include "base/clock.hpp"
#include "base/json.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velka::work_history {

// A log keeps its newest entries only.
inline constexpr std::size_t kMaxEntries = 300;
// Characters of one entry's text; a longer text is cut.
inline constexpr std::size_t kMaxEntryText = 8000;
// Characters of entries the work block shows.
inline constexpr std::size_t kBlockBudget = 12000;

// The task an entry belongs to, from a task's number and title.
struct WorkTask {
    std::string number;
    std::string title;
    bool operator==(const WorkTask&) const = default;
};

// The newest entry of a task.
struct LatestWork {
    // UTC ISO-8601; empty when the entry's stamp cannot be read.
    std::string at;
    // The entry's first sentence.
    std::string line;

    static LatestWork fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const LatestWork&) const = default;
};

// A log as read.
struct Parsed {
    std::string title;
    std::vector<std::string> logEntries;  // oldest first
    bool operator==(const Parsed&) const = default;
};

// A log with at least one entry.
struct TaskRecord {
    std::string path;
    std::string title;
    std::vector<std::string> logEntries;  // oldest first
    // The first 16 characters of the newest entry (its stamp).
    std::string last;
    bool operator==(const TaskRecord&) const = default;
};

struct Scored {
    TaskRecord record;
    std::int64_t score = 0;
};

// Appends an entry stamped with the local time to the bot's log of the task, keeping the
// newest 300. Nothing happens when the bot id, the task number or the trimmed text is
// empty. A log that is no UTF-8 text is set aside (".invalid") before a new one is begun.
// A failure to make the folder or write the file is thrown (FileError).
void recordWork(const std::string& dataFolder, std::string_view botId, const WorkTask& task, std::string_view text,
                const Clock& clock = systemClock());
// The work block of a bot's prompt for a question; with `fallback`, the two most recently
// written logs stand in when no log fits the question.
std::string describeWork(const std::string& dataFolder, std::string_view botId, std::string_view question, bool fallback = true);
// Task number to its newest entry over all the given bots' logs.
std::map<std::string, LatestWork> latestWork(const std::string& dataFolder, const std::vector<std::string>& botIds);

// The log's file name for a task number: "TASK 7/b" gives "TASK-7-b.md".
std::string logFileName(std::string_view taskNumber);

namespace detail {
// The bot's logs with at least one entry, newest `last` first.
std::vector<TaskRecord> _records(const std::string& dataFolder, std::string_view botId);
// The bot's "memory/tasks" folder (the data folder made ready first).
std::string _tasksRoot(const std::string& dataFolder, std::string_view botId);
Parsed _parse(std::string_view text);
// The local stamp at the start of an entry as UTC ISO-8601; empty when there is none.
std::string _fromStamp(std::string_view entry);
// The first sentence of an entry's text, without list marks and emphasis, at most 240.
std::string _firstLine(std::string_view text);
}  // namespace detail
// "2026-01-05 09:07": the local date and time, each part but the year in two digits.
std::string stampOf(Instant at);

}  // namespace velka::work_history
