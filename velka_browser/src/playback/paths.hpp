#pragma once
// Path patterns of the files a run writes and reads: run arguments and the player's own
// placeholders filled in, the result kept inside the pattern's fixed part (the folder before
// its first placeholder) and, for a relative pattern, inside the data folder, safe file names
// made from any value, the newest file a wildcard pattern matches, and the pattern of every
// file a recording writes.

#include "base/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser::paths {

// The values of the player's own placeholders for one file.
struct PathNames {
    std::string recording;                // {recording}
    std::string startedAt;                // ISO-8601 in UTC; {date} and {time}
    std::optional<std::int64_t> n;        // {n}
    std::optional<std::int64_t> row;      // {row}
    std::optional<std::string> id;        // {id}, already made safe by asName

    bool operator==(const PathNames&) const = default;
};

// A filled pattern would lead outside where its files may go; one sentence for the person.
class PathOutside : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The path of the file the pattern names for these arguments and names. Throws PathOutside.
std::string resolvePath(const std::string& dataFolder, std::string_view pattern, const Json& arguments,
                        const PathNames& names);
// Creates the path's folder with its parents; gives the path back. Throws FileError.
std::string ensureParent(const std::string& path);
// A safe file name from any value (null gives empty text).
std::string asName(const Json& value);
// The newest existing file the pattern ("*" within one segment) matches; never fails.
std::optional<std::string> newestMatching(std::string_view pattern);
// The wildcard pattern of every file a recording whose "saveTo" is `saveTo` writes.
std::string writtenBy(const std::string& dataFolder, std::string_view recordingId, std::string_view saveTo);

// Whether a file (links resolved) is one a wildcard pattern names: the pattern's folder before
// its first star resolved the same way, the rest matched segment by segment.
bool namedBy(const std::filesystem::path& file, std::string_view pattern);
// A name against one segment of a pattern, "*" standing for any run of characters.
bool _globMatch(std::string_view name, std::string_view glob);

std::vector<std::string> _namesIn(const std::string& folder);
std::filesystem::file_time_type _modified(const std::string& path);

}  // namespace velka::browser::paths
