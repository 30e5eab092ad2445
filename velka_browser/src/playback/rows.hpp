#pragma once
// Row files: recordings hand rows to one another through JSON or CSV files. This reads such a
// file, finds its list of rows (under "data", the one list there, or at a dotted path), and
// gives a short look at a file: how many rows, which fields, an example of each.

#include "base/json.hpp"
#include "formats/recording_format.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser {

// The stored recordings, as the recording store loads them: one by id, and all of them.
using LoadRecording = std::function<std::optional<Recording>(const std::string& id)>;
using LoadRecordings = std::function<std::vector<Recording>()>;

struct FileField {
    std::string name;
    std::string example;

    Json toJson() const;
    bool operator==(const FileField&) const = default;
};

struct FilePeek {
    std::string file;
    std::int64_t rows = 0;
    std::vector<FileField> fields;

    Json toJson() const;
    bool operator==(const FilePeek&) const = default;
};

// The file holds no rows where they were looked for, or several lists; one sentence.
class RowsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The decoded file: CSV (".csv" in any case) as a list of row objects, anything else as JSON.
// Throws FileError when it cannot be read and JsonParseError when it is not valid UTF-8 or JSON.
Json readRowsFile(const std::string& path);
// The rows of CSV text: the first row names the fields; every value is text.
Json parseCsv(std::string_view text);
// The list of rows in a decoded file, or what a non-empty path leads to; none when neither.
// Throws RowsError for several lists under "data".
std::optional<Json> rowsIn(const Json& decoded, const std::optional<std::string>& path = std::nullopt);
// The value a dotted path (a.b.0) leads to through objects and lists, or none.
std::optional<Json> dig(const Json& value, std::string_view path);
// The object's entries whose keys do not begin with "__".
Json _named(const Json& object);
// A look at the newest file the pattern matches (or the pattern itself). Only files inside
// the data folder, or ones some stored recording writes, are read; others are refused with
// RowsError. Throws as readRowsFile does, and RowsError when the rows are not a list.
FilePeek peek(const std::string& dataFolder, std::string_view pattern, const std::optional<std::string>& path,
              const LoadRecordings& recordings);
// A short rendering of a value for a person.
std::string _example(const Json& value);
// The newest file the recording wrote under its "saveTo"; none without one.
std::optional<std::string> newestFrom(const std::string& dataFolder, const std::string& recordingId,
                                      const LoadRecording& load);

}  // namespace velka::browser
