#pragma once
// Reading and writing the data folder's files safely: whole writes through a temporary file
// and a rename, tolerant readers, and moving aside what can no longer be used.

#include "base/json.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velka {

// A file or folder operation that failed; the sentence names the path and the reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Who may read a written file: the usual rights, or only the account that runs the program.
// The board's files hold the person's words and secrets, so they are the owner's alone unless
// a caller says otherwise; the temporary file is created with those rights, so no other
// account can read it even for a moment.
enum class FileAccess { usual, ownerOnly };

// Writes `bytes` whole to "<path>.<pid>.tmp" (".w.tmp" on the writer's threads), flushes it to
// disk and renames it over `path`, so a crash leaves either the old file or the new one, never
// a cut one. On failure the temporary file is removed and FileError is thrown; the old file
// stays as it was.
void writeFileAtomic(const std::string& path, std::string_view bytes, FileAccess access = FileAccess::ownerOnly);

// The file form of JSON (two spaces per level, a final line break) through writeFileAtomic.
void writeJson(const std::string& path, const Json& value, FileAccess access = FileAccess::ownerOnly);

// The whole file as bytes. Throws FileError.
std::string readTextFile(const std::string& path);
// The file's bytes, or none when it is missing or cannot be read.
std::optional<std::string> readFileIfAny(const std::string& path);

// The file decoded as JSON, one leading byte order mark dropped. Throws FileError when the
// file cannot be read and JsonParseError when it is not JSON (bad UTF-8 included).
Json readJson(const std::string& path);
// The same, giving the value only when it is a JSON object.
std::optional<Json> readJsonObject(const std::string& path);

// Renames an unusable file to "<path>.invalid" (replacing an older copy) and warns why.
// Never throws.
void quarantine(const std::string& path, std::string_view reason);

// Renames a file or folder that no longer belongs to the board to "<path>.removed" (or
// ".removed.2", ".removed.3", ... when taken). Nothing is deleted. Never throws.
void setAside(const std::string& path);

// The "name", "description" and "when" lines of a leading "---" block.
std::map<std::string, std::string> readFrontMatter(std::string_view text);
// The text after a leading "---" block, trimmed.
std::string withoutFrontMatter(std::string_view text);

// Whether anything is at `path` (a link counts as itself); a check that fails for another reason
// than absence (unreadable) is raised as a FileError with a sentence.
bool existsChecked(const std::filesystem::path& path);

// Removes a file if it is there; a failure is ignored (what is removed is only a marker or a
// leftover).
void removeQuietly(const std::string& path);

// The path of `name` inside `folder`.
std::string joinPath(const std::string& folder, std::string_view name);

// Whether `path` is itself a folder (a link to one is not).
bool isFolder(const std::filesystem::path& path);

}  // namespace velka
