/*
 * Turns path patterns with placeholders into file paths that must stay inside a fixed folder, and
 * finds or recognises files by patterns with stars. resolvePath fills the caller's {{...}} values
 * first, then the built-in {...} names, and throws PathOutside when the result leaves its folder.
 * writtenBy puts stars where values vary between runs and sends the pattern through resolvePath,
 * giving the form that namedBy and newestMatching read. Those two match one folder level at a time
 * with _globMatch, so a star does not reach across a separator.
 */
#include "playback/paths.hpp"

#include "base/iso_time.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "formats/recording_format.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace velka::browser::paths {
namespace {

const Regex& ownPlaceholder() {
    static const Regex r = Regex::constant(R"(\{(recording|date|time|n|row|id)\})");
    return r;
}
const Regex& doubledSlashes() {
    static const Regex r = Regex::constant("/{2,}");
    return r;
}
const Regex& anyValue() {
    static const Regex r = Regex::constant(R"(\{\{[^{}]*\}\})");
    return r;
}
// Leaves out recording, because writtenBy knows that value and has it filled in instead of
// starred.
const Regex& anyOwnName() {
    static const Regex r = Regex::constant(R"(\{(date|time|n|row|id)\})");
    return r;
}
const Regex& anyPlaceholder() {
    static const Regex r = Regex::constant(R"(\{\{\s*[A-Za-z0-9_.]+\s*\}\}|\{(recording|date|time|n|row|id)\})");
    return r;
}

// Pads to three digits so that names sort in number order: 7 gives "007" and 1234 stays as it is.
// The sign is set aside first so it does not use up a digit, and -5 gives "-005".
std::string paddedOrEmpty(const std::optional<std::int64_t>& number) {
    if (!number) return "";
    std::string digits = std::to_string(*number);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.erase(0, 1);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string ownValue(std::string_view name, const PathNames& names) {
    if (name == "recording") return names.recording;
    if (name == "date") return names.startedAt.substr(0, std::min<std::size_t>(10, names.startedAt.size()));
    if (name == "time") {
        // The time sits at characters 11 to 18 of an ISO timestamp, so a shorter text has none.
        // Its colons become hyphens: "07:08:09" gives "07-08-09".
        if (names.startedAt.size() < 19) return "";
        return replaceAll(names.startedAt.substr(11, 8), ":", "-");
    }
    if (name == "n") return paddedOrEmpty(names.n);
    if (name == "row") return paddedOrEmpty(names.row);
    // Only id is left here, since ownPlaceholder matches no other name.
    return names.id.value_or("");
}

// The folder a pattern's files stay in: its text before the first placeholder, up to the last
// separator there ("/" for an absolute pattern without one, empty for a relative one).
std::string fixedFolder(std::string_view pattern) {
    std::string_view fixed = pattern;
    // Cutting at the placeholder before looking for the slash drops a half-fixed file name:
    // "exports/run-{n}.json" is cut to "exports/run-" and gives "exports".
    if (auto first = anyPlaceholder().search(pattern)) fixed = pattern.substr(0, first->start);
    const auto slash = fixed.rfind('/');
    if (startsWith(pattern, "/")) {
        if (slash == std::string_view::npos || slash == 0) return "/";
        return std::string(fixed.substr(0, slash));
    }
    if (slash == std::string_view::npos) return "";
    return std::string(fixed.substr(0, slash));
}

// Links are followed, so a link to a missing target counts as absent, as does a path that cannot
// be examined.
bool existsFollowing(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool isFileFollowing(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Splits at either kind of slash and drops empty and "." parts, but keeps "..".
std::vector<std::string> segmentsOf(std::string_view path) {
    std::vector<std::string> out;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty() && current != ".") out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty() && current != ".") out.push_back(std::move(current));
    return out;
}

}  // namespace

// Compares greedily with one point of return: star marks the last star seen and resume the place
// in the name up to which it has matched. On a mismatch that star takes in one more character and
// the rest is tried again. For "a12.json" against "a*.json", the star first takes nothing, then
// "1", then "12", after which ".json" fits. Only the star is special, and letter case matters.
bool _globMatch(std::string_view name, std::string_view glob) {
    std::size_t n = 0, g = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = g++;
            resume = n;
        } else if (g < glob.size() && glob[g] == name[n]) {
            ++g;
            ++n;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    // Stars left over at the end match nothing; any other remaining character means the name was
    // too short.
    return g == glob.size();
}

// Only the pattern is made canonical, so the file has to arrive in canonical form already for the
// two to compare equal.
bool namedBy(const fs::path& file, std::string_view pattern) {
    if (pattern.empty()) return false;
    const auto star = pattern.find('*');
    std::error_code ec;
    if (star == std::string_view::npos) {
        const fs::path named = fs::weakly_canonical(fs::path(std::string(pattern)), ec);
        return !ec && named == file;
    }
    const auto cut = pattern.find_last_of("/\\", star);
    if (cut == std::string_view::npos) return false;
    // When the only separator before the star is the leading one, it is kept, so the base is "/"
    // and not an empty path.
    const fs::path base = fs::weakly_canonical(fs::path(std::string(pattern.substr(0, cut == 0 ? 1 : cut))), ec);
    if (ec) return false;
    const auto rest = segmentsOf(pattern.substr(cut + 1));
    const fs::path relative = file.lexically_relative(base);
    // A relative path that starts with ".." means the file is not below the base.
    if (relative.empty() || *relative.begin() == "..") return false;
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    // Each star stands for part of one level, so the depths must be equal before the levels are
    // compared in pairs.
    if (parts.size() != rest.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!_globMatch(parts[i], rest[i])) return false;
    return true;
}

std::string resolvePath(const std::string& dataFolder, std::string_view pattern, const Json& arguments,
                        const PathNames& names) {
    std::string text = fill(pattern, arguments.is_object() ? arguments : Json::object());
    // Runs on the text already filled, so a built-in name such as {date} inside a caller's value
    // is replaced too.
    text = ownPlaceholder().replace(text, [&names](const RegexMatch& m) { return ownValue(*m.groups[1], names); });
    // An empty value between two slashes leaves them adjacent, and they are joined into one here.
    text = doubledSlashes().replace(text, "/");
    if (startsWith(pattern, "/") && startsWith(text, "/")) {
        // An absolute pattern keeps its files under its own fixed folder: a filled value
        // may add folders below it but never climb out of it.
        const std::string folder = fixedFolder(pattern);
        if (!layout::isInside(folder, text))
            throw PathOutside("The file path \"" + text + "\" leads outside \"" + folder + "\", where this pattern keeps its files.");
        return text;
    }
    // Leading slashes have to go, because joining an absolute path to a folder with fs::path
    // discards the folder. A pattern that begins with a value such as "/a/b.json" therefore ends
    // up below the data folder.
    const std::size_t lead = text.find_first_not_of('/');
    const std::string rest = lead == std::string::npos ? std::string() : text.substr(lead);
    const std::string& root = dataFolder;
    const std::string joined = (fs::path(root) / rest).string();
    if (!layout::isInside(root, joined))
        throw PathOutside("The file path \"" + rest + "\" leads outside the data folder.");
    // A relative pattern keeps its fixed folder too: a value given for "exports/{{city}}.json"
    // may add folders below "exports" but never reach the board's own files beside it.
    std::string fixed = doubledSlashes().replace(fixedFolder(pattern), "/");
    // With no other character left, the search returns npos and the min clears the whole text
    // without running past its end.
    fixed.erase(0, std::min(fixed.size(), fixed.find_first_not_of('/')));
    while (!fixed.empty() && fixed.back() == '/') fixed.pop_back();
    // A pattern whose first level already holds a placeholder has no fixed folder, and only the
    // data folder check above applies.
    if (!fixed.empty() && !layout::isInside((fs::path(root) / fixed).string(), joined))
        throw PathOutside("The file path \"" + rest + "\" leads outside \"" + fixed + "\", where this pattern keeps its files.");
    return joined;
}

// Hands the path back, so the call can be wrapped around the place where the file is opened.
std::string ensureParent(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) layout::ensureDirectory(parent.string());
    return path;
}

// Makes a short file name from the last non-empty part of a path or address:
// "/shop/blue%20mug/?ref=1" loses its query, then gives "blue%20mug" and finally "blue20mug".
// Null, or text without a permitted character, gives an empty name that the caller must expect.
std::string asName(const Json& value) {
    std::string text = value.is_null() ? std::string() : detail::_jsString(value);
    const auto cut = text.find_first_of("?#");
    if (cut != std::string::npos) text.erase(cut);
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        // An empty part, as after a trailing slash, leaves the previous one in place.
        if (end > start) last = text.substr(start, end - start);
        start = end + 1;
    }
    std::string safe;
    for (char c : last) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        if (keep) safe += c;
    }
    // Only ASCII is left by now, so the cut cannot split a character.
    if (safe.size() > 80) safe.resize(80);
    return safe;
}

// The order is whatever the file system gives. A folder that cannot be opened yields an empty
// list, and an error midway ends the listing without throwing.
std::vector<std::string> _namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    return names;
}

fs::file_time_type _modified(const std::string& path) {
    std::error_code ec;
    auto at = fs::last_write_time(path, ec);
    // A file whose time cannot be read counts as the oldest possible.
    if (ec) return fs::file_time_type::min();
    return at;
}

// Without a star, the pattern itself is the answer if it is a regular file. Otherwise the search
// goes down from the root or the current folder one level at a time, and candidates holds the
// existing paths that match so far.
std::optional<std::string> newestMatching(std::string_view pattern) {
    if (pattern.find('*') == std::string_view::npos) {
        if (!pattern.empty() && isFileFollowing(fs::path(std::string(pattern)))) return std::string(pattern);
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::string current;
    for (char c : pattern) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) segments.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) segments.push_back(std::move(current));
    const bool rooted = !pattern.empty() && (pattern[0] == '/' || pattern[0] == '\\');
    // A relative pattern with a star starts at ".", so its result begins with "./".
    std::vector<fs::path> candidates{rooted ? fs::path("/") : fs::path(".")};
    for (const auto& segment : segments) {
        if (segment == ".") continue;
        std::vector<fs::path> next;
        if (segment.find('*') != std::string::npos) {
            for (const auto& folder : candidates)
                for (const auto& name : _namesIn(folder.string()))
                    if (_globMatch(name, segment)) next.push_back(folder / name);
        } else {
            for (const auto& folder : candidates)
                if (existsFollowing(folder / segment)) next.push_back(folder / segment);
        }
        candidates = std::move(next);
        if (candidates.empty()) return std::nullopt;
    }
    std::optional<std::string> newest;
    fs::file_time_type newestAt = fs::file_time_type::min();
    for (const auto& candidate : candidates) {
        if (!isFileFollowing(candidate)) continue;
        const auto at = _modified(candidate.string());
        // The first file found is taken whatever its time, even the minimum that _modified gives
        // on failure. On equal times the earlier candidate stays.
        if (!newest || at > newestAt) {
            newest = candidate.string();
            newestAt = at;
        }
    }
    return newest;
}

std::string writtenBy(const std::string& dataFolder, std::string_view recordingId, std::string_view saveTo) {
    std::string pattern = anyValue().replace(saveTo, "*");
    pattern = anyOwnName().replace(pattern, "*");
    PathNames names;
    names.recording = std::string(recordingId);
    names.startedAt = toIso(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    try {
        return resolvePath(dataFolder, pattern, Json::object(), names);
    } catch (const PathOutside&) {
        // A pattern that leads outside names no file this recording can have written.
        return "";
    }
}

}  // namespace velka::browser::paths
