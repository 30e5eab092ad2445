/*
 * Turns a data folder into the paths of everything kept in it, and prepares that folder on disk.
 * The path functions only compute strings: fixed names are joined by `within`, while ids from
 * callers pass through `safeSegment` first, so an id cannot add a path level. `ensureLayout`
 * renames what older layouts left behind before it creates folders, and `adoptOldPluginsFolder`
 * has to run before it, since a plugins folder that already exists stops the adoption.
 * `pathInside` and `isInside` check whether a path stays under a root. No state is kept between
 * calls.
 */
#include "store/layout.hpp"

#include "store/json_files.hpp"
#include "store/write_plan.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"
#include "platform/user_folders.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace velka::layout {

namespace fs = std::filesystem;

namespace {

// The root joined with its parts by the platform's path rules.
std::string within(const std::string& dataFolder, std::initializer_list<std::string_view> parts) {
    std::string path = dataFolder;
    for (auto part : parts) path = joinPath(path, part);
    return path;
}

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// An absolute path with "." and ".." folded and no trailing separator.
fs::path normalised(const fs::path& p) {
    std::error_code ec;
    // A relative path is taken from the current directory; if that fails, the path is folded as
    // given. Links are not resolved here.
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    abs = abs.lexically_normal();
    // "/a/b/" has an empty last component after folding, so its parent "/a/b" is taken. A bare
    // root such as "/" has no relative part and is left alone.
    if (abs.has_relative_path() && !abs.has_filename()) abs = abs.parent_path();
    return abs;
}

// Whether `inner` is `outer` itself (when `orSame`) or lies below it, component by component.
bool below(const fs::path& outer, const fs::path& inner, bool orSame) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        // Whole components are compared, so "/data/velka2" is not below "/data/velka" although the
        // text begins the same.
        if (i == inner.end() || *o != *i) return false;
    }
    return orSame || i != inner.end();
}

// An empty variable counts as unset: joined with a folder name it would give a relative path,
// which `normalised` would then place under the current directory.
std::optional<std::string> nonEmptyEnv(std::string_view name) {
    auto value = platform::env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// True when the data folder lies strictly below the executable's own folder, or is one of the
// per-user "velka" folders or below one. The candidates of the different platforms are all tried,
// whichever one the program runs on.
bool isApplicationFolder(const fs::path& data, const fs::path& home) {
    const fs::path folder = normalised(data);
    const std::string exe = platform::executablePath();
    if (!exe.empty() && below(normalised(fs::path(exe).parent_path()), folder, false)) return true;
    std::vector<fs::path> own;
    if (auto appData = nonEmptyEnv("APPDATA")) own.push_back(fs::path(*appData) / "velka");
    own.push_back(home / "Library" / "Application Support" / "velka");
    own.push_back(fs::path(platform::userDataFolder().value_or((home / ".local" / "share").string())) / "velka");
    return std::any_of(own.begin(), own.end(), [&](const fs::path& p) { return below(normalised(p), folder, true); });
}

std::string fsMessage(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::string configPath(const std::string& dataFolder) { return within(dataFolder, {"velka.json"}); }
std::string tasksRoot(const std::string& dataFolder) { return within(dataFolder, {"tasks"}); }
std::string botsRoot(const std::string& dataFolder) { return within(dataFolder, {"bots"}); }
std::string pluginRoot(const std::string& dataFolder) { return within(dataFolder, {"plugins"}); }
std::string skillsRoot(const std::string& dataFolder) { return within(dataFolder, {"skills"}); }
std::string scriptsRoot(const std::string& dataFolder) { return within(dataFolder, {"scripts"}); }
std::string recordingsRoot(const std::string& dataFolder) { return within(dataFolder, {"recordings"}); }
std::string templatesRoot(const std::string& dataFolder) { return within(dataFolder, {"templates"}); }
std::string photosRoot(const std::string& dataFolder) { return within(dataFolder, {".photos"}); }
std::string messagesRoot(const std::string& dataFolder) { return within(dataFolder, {"messages"}); }
std::string userFolder(const std::string& dataFolder) { return within(dataFolder, {"user"}); }
std::string historyPath(const std::string& dataFolder) { return within(dataFolder, {".history.json"}); }
std::string lockPath(const std::string& dataFolder) { return within(dataFolder, {".lock"}); }
std::string joinKeyPath(const std::string& dataFolder) { return within(dataFolder, {".join-key"}); }
std::string machinesPath(const std::string& dataFolder) { return within(dataFolder, {".machines.json"}); }
std::string connectionPath(const std::string& dataFolder) { return within(dataFolder, {".connection.json"}); }

// The first answer wins: a VELKA_PROJECTS value that is not blank, trimmed but otherwise as
// written and not joined to the data folder; then "velka/projects" in the home folder when the
// data sits in an application folder; then "repos" in the data folder. The result can therefore
// lie outside `dataFolder`. Without a known home the second case is skipped.
std::string reposRoot(const std::string& dataFolder) {
    if (auto projects = platform::env("VELKA_PROJECTS")) {
        std::string trimmed = trimJs(*projects);
        if (!trimmed.empty()) return trimmed;
    }
    const std::string home = platform::homeFolder().value_or("");
    if (!dataFolder.empty() && !home.empty() && isApplicationFolder(dataFolder, home)) {
        return (fs::path(home) / "velka" / "projects").string();
    }
    return within(dataFolder, {"repos"});
}

std::string botDirectory(const std::string& dataFolder, std::string_view id) { return within(dataFolder, {"bots", safeSegment(id)}); }
std::string pluginDirectory(const std::string& dataFolder, std::string_view id) { return within(dataFolder, {"plugins", safeSegment(id)}); }
std::string pluginFile(const std::string& dataFolder, std::string_view id) {
    // Folder and file share one cleaned name: the id "a b" gives "plugins/a_b/a_b.py".
    const std::string seg = safeSegment(id);
    return within(dataFolder, {"plugins", seg, seg + ".py"});
}
std::string skillDirectory(const std::string& dataFolder, std::string_view id) { return within(dataFolder, {"skills", safeSegment(id)}); }
std::string recordingDirectory(const std::string& dataFolder, std::string_view id) { return within(dataFolder, {"recordings", safeSegment(id)}); }
std::string recordingFilePath(const std::string& dataFolder, std::string_view id) {
    return within(dataFolder, {"recordings", safeSegment(id), "recording.json"});
}
std::string recordingShotsDirectory(const std::string& dataFolder, std::string_view id) {
    return within(dataFolder, {"recordings", safeSegment(id), "screenshots"});
}
std::string recordingRunDirectory(const std::string& dataFolder, std::string_view id, std::string_view runId) {
    return within(dataFolder, {"recordings", safeSegment(id), "runs", safeSegment(runId)});
}

// Makes one path component from any id: "../My notes" becomes ".._My_notes" and then "My_notes".
// Different ids can meet in one name, as "a b" and "a/b" both give "a_b".
std::string safeSegment(std::string_view id) {
    std::string out;
    bool inRun = false;
    // Bytes of a multi-byte character are all outside the kept set, so one run stays one "_".
    for (char c : id) {
        if (isAsciiLetterOrDigit(c) || c == '.' || c == '_' || c == '-') {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += '_';
            inRun = true;
        }
    }
    // Dropping leading dots and underscores rules out "." and ".." and also hidden names, which
    // `entries` would skip.
    std::size_t start = out.find_first_not_of("._");
    if (start == std::string::npos) return "unnamed";
    out.erase(0, start);
    // Only trailing dots go, so "v1.." becomes "v1" while a trailing "_" stays. The first
    // character is not a dot by now, so the search always finds something.
    std::size_t end = out.find_last_not_of('.');
    out.erase(end + 1);
    return out.empty() ? "unnamed" : out;
}

// Stricter than `safeSegment`: the result holds only a-z, 0-9 and single underscores, and starts
// with a letter. "My Server-2" gives "my_server_2"; a text with nothing usable gives "server".
std::string moduleId(std::string_view text) {
    const std::string lower = lowerUnicode(text);
    std::string out;
    bool inRun = false;
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += '_';
            inRun = true;
        }
    }
    std::size_t start = out.find_first_not_of('_');
    if (start == std::string::npos) return "server";
    out = out.substr(start, out.find_last_not_of('_') - start + 1);
    // An underscore from the text can stand beside one put in for other characters: "a_ b" is
    // "a__b" at this point and "a_b" after this pass.
    std::string collapsed;
    for (char c : out) {
        if (c == '_' && !collapsed.empty() && collapsed.back() == '_') continue;
        collapsed += c;
    }
    // "3D Tools" arrives as "3d_tools" and leaves as "s_3d_tools".
    if (collapsed.front() >= '0' && collapsed.front() <= '9') return "s_" + collapsed;
    return collapsed;
}

// Only the first run of digits names the file, leading zeros included: "AB-12-7" gives
// "task-12.json", and so does "CD-12". A key without digits falls back to its cleaned text, "Draft
// one" giving "task-Draft_one.json".
std::string taskFileName(std::string_view key) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto first = std::find_if(key.begin(), key.end(), isDigit);
    if (first == key.end()) return "task-" + safeSegment(key) + ".json";
    auto last = std::find_if_not(first, key.end(), isDigit);
    return "task-" + std::string(first, last) + ".json";
}

void ensureDirectory(const std::string& path) {
    // While a plan is being collected the folder is only noted as a step, so it need not exist
    // when this returns, and a failure to make it does not show here.
    if (WritePlan* plan = collecting()) {
        plan->push_back(FileOp{.kind = FileOp::Kind::makeFolder, .path = path});
        return;
    }
    // The board's folders are the owner's alone, as its files are.
    const int error = platform::makeOwnFolders(path);
    if (error != 0) throw FileError("could not create the folder " + path + ": " + std::strerror(error));
}

// Never reports a failure: a missing or unreadable folder looks the same as an empty one.
std::vector<std::string> entries(const std::string& folder, EntryKind kind) {
    std::vector<std::string> names;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The ".removed" test matches anywhere in the name, so it also covers the numbered
            // names `setAside` gives, such as "x.removed.2".
            if (name.empty() || name.front() == '.' || name.find(".removed") != std::string::npos) continue;
            std::error_code typeError;
            // The entry itself is examined, not what it points to, so a link is neither a folder
            // nor a file here and is left out.
            fs::file_status status = it->symlink_status(typeError);
            if (typeError) continue;
            bool wanted = false;
            switch (kind) {
                case EntryKind::folders: wanted = fs::is_directory(status); break;
                case EntryKind::files: wanted = fs::is_regular_file(status); break;
            }
            if (wanted) names.push_back(name);
        }
        // An error during the walk ends the loop as well; the names found so far are dropped
        // rather than passed off as the full list.
        if (ec) return {};
    } catch (...) {
        return {};
    }
    // Character-code order, as the board's other programs sort names (UTF-16 code units).
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return toUtf16(a) < toUtf16(b); });
    return names;
}

void ensureLayout(const std::string& dataFolder) {
    const fs::path root(dataFolder);
    auto checked = [](const fs::path& p, bool folder) {
        std::error_code ec;
        bool result = folder ? fs::is_directory(p, ec) : fs::exists(p, ec);
        // A path that is not there is an answer (false), not a failure.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            throw FileError("could not check " + p.string() + ": " + fsMessage(ec));
        }
        return result;
    };
    // These renames come before the folders are made: once "recordings" exists, "flows" is no
    // longer moved. They act on the disk at once, even while a plan is being collected.
    const fs::path flows = root / "flows";
    const fs::path recordings = root / "recordings";
    if (checked(flows, true) && !checked(recordings, false)) {
        std::error_code ec;
        fs::rename(flows, recordings, ec);
        if (ec) warn("could not move flows/ to recordings/: " + fsMessage(ec));
    }
    // Runs for a folder moved just now and for one that was there already, so a later call picks
    // up files an earlier one did not rename.
    if (checked(recordings, true)) {
        std::error_code ec;
        for (fs::directory_iterator it(recordings, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path oldFile = it->path() / "flow.json";
            const fs::path newFile = it->path() / "recording.json";
            // An existing recording.json wins, since a rename could replace it; this also makes
            // repeated calls harmless.
            if (!checked(oldFile, false) || checked(newFile, false)) continue;
            std::error_code renameError;
            fs::rename(oldFile, newFile, renameError);
            if (renameError) {
                warn("could not rename " + it->path().filename().string() + "/flow.json: " + fsMessage(renameError));
            }
        }
    }
    for (const std::string& folder :
         {botsRoot(dataFolder), pluginRoot(dataFolder), skillsRoot(dataFolder), tasksRoot(dataFolder), scriptsRoot(dataFolder),
          reposRoot(dataFolder), recordingsRoot(dataFolder)}) {
        ensureDirectory(folder);
    }
}

void adoptOldPluginsFolder(const std::string& dataFolder) {
    const fs::path root(dataFolder);
    std::error_code ec;
    // "mcp" is moved only when no "plugins" stands there, so the two are never merged.
    if (!fs::is_directory(root / "mcp", ec) || fs::exists(root / "plugins", ec)) return;
    fs::rename(root / "mcp", root / "plugins", ec);
    if (ec) warn("could not move mcp/ to plugins/: " + fsMessage(ec));
    else log("moved mcp/ to plugins/");
}

std::optional<std::string> pathInside(const std::string& root, std::string_view relative) {
    const fs::path rel{std::string(relative)};
    // Joining an absolute path would discard the root altogether, and a Windows drive name could
    // do the same, so these are refused before the join.
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
    const fs::path joined = fs::path(root) / rel;
    if (!isInside(root, joined.string())) return std::nullopt;
    // The path returned is folded but keeps its links as written; "a/../b" gives "b" under the
    // root.
    return joined.lexically_normal().string();
}

// Links are resolved as far as the path exists and the rest is folded as text, so a file not yet
// created can be checked. A link under the root that leads elsewhere counts as outside, the root
// itself as inside, and a path that cannot be resolved as outside.
bool isInside(const std::string& root, const std::string& path) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(normalised(root), ec);
    if (ec) return false;
    fs::path p = fs::weakly_canonical(normalised(path), ec);
    if (ec) return false;
    return below(normalised(r), normalised(p), true);
}

}  // namespace velka::layout
