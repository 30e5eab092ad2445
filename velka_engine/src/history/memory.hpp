#pragma once
// Bot memory: the notes a bot keeps about the person it works for and about the work, one
// Markdown file with front matter per note in the bot's "memory" folder, and the memory
// block of a bot's prompt.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "model/outcome.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::memory {

// A bot keeps its newest notes only; older ones beyond this are deleted on save.
inline constexpr std::size_t kMaxNotes = 120;
// Characters of note bodies the memory block shows in full.
inline constexpr std::size_t kShownBudget = 20000;

// A note as stored and listed.
struct StoredMemory {
    // The file's name without ".md".
    std::string id;
    // The title: what the note is about.
    std::string about;
    // "user" (about the person) or "work" (about the board and the work).
    std::string kind = "work";
    // Trimmed; never empty for a stored note.
    std::string body;
    // When it was saved, UTC ISO-8601; empty when the file has no time.
    std::string at;

    // Lenient: a missing field or one of the wrong JSON type takes its default.
    static StoredMemory fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const StoredMemory&) const = default;
};

// Stores the note (replacing one with the same slug), then keeps the newest 120. None, and
// nothing written, when the body is blank. A failure to make the folder or write the file
// is thrown (FileError).
std::optional<StoredMemory> saveMemory(const std::string& dataFolder, std::string_view botId, const Memory& memory,
                                       const Clock& clock = systemClock());
// The bot's notes, newest first; files that cannot be read or are no notes are skipped.
std::vector<StoredMemory> loadMemories(const std::string& dataFolder, std::string_view botId);
// Deletes the note; false when it cannot, for example when there is no such note.
bool forgetMemory(const std::string& dataFolder, std::string_view botId, std::string_view noteId);
// The memory block of a bot's prompt for the task (or chat) at hand; empty without notes.
std::string describeMemories(const std::string& dataFolder, std::string_view botId, std::string_view taskText);

// Lower case, apostrophes dropped, other runs of characters outside a-z and 0-9 as "-",
// at most 60 characters, "note" when nothing is left.
std::string slugifyMemory(std::string_view text);
// The same rule with another name for the empty result (conversations use "conversation").
std::string slugOr(std::string_view text, std::string_view empty);

// The distinct runs of four or more of a-z and 0-9 in the lower-cased text, in order of
// first appearance. The work history scores its logs with the same rule.
std::vector<std::string> keywordsOf(std::string_view text);

namespace detail {
std::string _memoryRoot(const std::string& dataFolder, std::string_view botId);
std::string _memoryFile(const std::string& dataFolder, std::string_view botId, std::string_view noteId);

// A note file's text read as a note with `id`; none when it is not one.
std::optional<StoredMemory> _parseNote(std::string_view id, std::string_view text);
}  // namespace detail

}  // namespace velka::memory
