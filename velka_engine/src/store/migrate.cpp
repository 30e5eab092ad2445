#include "store/migrate.hpp"

#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace velka {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOldBoardFile = "fennorake.json";
constexpr const char* kBoardFile = "velka.json";
constexpr const char* kOldModule = "fennorake_script.py";
constexpr const char* kModule = "velka_script.py";
constexpr const char* kMarker = ".migrated-from-fennorake";

enum class SkipCaches { no, yes };

// A segment of a path under a scanned folder that puts everything below it out of reach.
bool skippedSegment(const std::string& segment, SkipCaches caches) {
    if (segment.find(".removed") != std::string::npos || segment == ".venv") return true;
    return caches == SkipCaches::yes && segment == "__pycache__";
}

// The plain files under `folder`, recursively, without following links, leaving out every
// file with a skipped segment in its path relative to the folder (its own name included).
std::vector<fs::path> filesUnder(const fs::path& folder, SkipCaches caches) {
    std::vector<fs::path> files;
    if (!isFolder(folder)) return files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) throw FileError("could not list " + folder.string() + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) throw FileError("could not list " + folder.string() + ": " + ec.message());
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        const fs::file_status status = entry.symlink_status(typeError);
        if (skippedSegment(name, caches)) {
            if (fs::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        if (fs::is_regular_file(status)) files.push_back(entry.path());
    }
    if (ec) throw FileError("could not list " + folder.string() + ": " + ec.message());
    // The walk's order is the platform's; a fixed order makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Writes the new text over a file whole, keeping the file's permissions (a script may be
// executable).
void rewriteKeepingMode(const fs::path& path, const std::string& text) {
    std::error_code ec;
    const fs::perms mode = fs::status(path, ec).permissions();
    writeFileAtomic(path.string(), text);
    if (!ec) fs::permissions(path, mode, ec);
}

// Moves each "fennorake_script.py" under `folder` to "velka_script.py" beside it, with the
// environment variables it reads renamed; gives how many were moved.
int renameHelper(const fs::path& folder) {
    static const Regex variablePrefix = Regex::constant("\\bFENNORAKE_");
    int moved = 0;
    for (const fs::path& file : filesUnder(folder, SkipCaches::no)) {
        if (file.filename() != kOldModule) continue;
        const fs::path target = file.parent_path() / kModule;
        try {
            const std::string old = readTextFile(file.string());
            const std::string text = variablePrefix.replace(old, "VELKA_");
            if (existsChecked(target)) {
                // A module already beside it stays as it is; only a copy identical to what this
                // move would write is the sign of a move cut short, which is finished here.
                if (readTextFile(target.string()) != text) continue;
            } else {
                rewriteKeepingMode(target, text);
            }
            std::error_code ec;
            if (!fs::remove(file, ec) && ec) {
                throw FileError("could not delete " + file.string() + ": " + ec.message());
            }
            ++moved;
        } catch (const FileError& e) {
            warn("could not rename " + file.string() + ": " + e.what());
        } catch (const fs::filesystem_error& e) {
            warn("could not rename " + file.string() + ": " + e.code().message());
        }
    }
    return moved;
}

// Rewrites the files under `folder` whose names pass `wanted` with `change`; gives how many
// changed.
int rewriteFiles(const fs::path& folder, const std::function<bool(const std::string&)>& wanted,
                 const std::function<std::string(const std::string&)>& change) {
    int rewritten = 0;
    for (const fs::path& file : filesUnder(folder, SkipCaches::yes)) {
        if (!wanted(file.filename().string())) continue;
        try {
            const std::string old = readTextFile(file.string());
            const std::string text = change(old);
            if (text == old) continue;
            rewriteKeepingMode(file, text);
            ++rewritten;
        } catch (const std::exception& e) {
            warn("could not bring " + file.string() + " across: " + e.what());
        }
    }
    return rewritten;
}

std::string renameModuleWord(const std::string& text) {
    static const Regex word = Regex::constant("\\bfennorake_script\\b");
    return word.replace(text, "velka_script");
}

std::string renamePageMarkers(const std::string& text) {
    return replaceAll(replaceAll(text, "__fennorake", "__velka"), "data-fennorake-", "data-velka-");
}

}  // namespace

bool needsRenameFromFennorake(const std::string& dataFolder) {
    const fs::path root(dataFolder);
    return existsChecked(root / kOldBoardFile) && !existsChecked(root / kBoardFile);
}

RenameReport migrateFromFennorake(const std::string& dataFolder, const Clock& clock) {
    if (!needsRenameFromFennorake(dataFolder)) return RenameReport{};
    const fs::path root(dataFolder);
    const fs::path scripts = root / "scripts";
    const fs::path plugins = root / "plugins";

    // The board file's rename is what tells a later start that the move is done, so every
    // other step comes before it: a move cut short runs again in full at the next start.
    int scriptCount = renameHelper(scripts) + renameHelper(plugins);
    auto isPython = [](const std::string& name) { return endsWith(name, ".py"); };
    scriptCount += rewriteFiles(scripts, isPython, renameModuleWord);
    scriptCount += rewriteFiles(plugins, isPython, renameModuleWord);
    auto isRecording = [](const std::string& name) { return endsWith(name, ".json") || endsWith(name, ".js"); };
    const int recordingCount = rewriteFiles(root / "recordings", isRecording, renamePageMarkers);

    // A marker left by a move that was cut short after writing it holds that move's counts.
    const fs::path marker = root / kMarker;
    if (!existsChecked(marker)) {
        writeFileAtomic(marker.string(), "brought across from fennorake on " + toIso(clock.now()) + "\n" +
                                             "board file renamed; " + std::to_string(scriptCount) +
                                             " script file(s) and " + std::to_string(recordingCount) +
                                             " recording file(s) rewritten\n");
    }

    std::error_code ec;
    fs::rename(root / kOldBoardFile, root / kBoardFile, ec);
    if (ec) {
        throw FileError("could not rename " + (root / kOldBoardFile).string() + " to " + kBoardFile + ": " +
                        ec.message());
    }

    std::string line = "brought this board across from fennorake: fennorake.json is velka.json now";
    if (scriptCount >= 1) line += ", " + std::to_string(scriptCount) + " script file(s) rewritten";
    if (recordingCount >= 1) line += ", " + std::to_string(recordingCount) + " recording file(s) rewritten";
    log(line);
    return RenameReport{true};
}

void absorbSingleFiles(const std::string& dataFolder) {
    const fs::path root(dataFolder);
    for (const char* name : {"task-board.json", "board.json", "columns.json", "bots.json", "ai-providers.json",
                             "mcp-servers.json", "skills.json"}) {
        const fs::path path = root / name;
        if (existsChecked(path)) setAside(path.string());
    }
}

}  // namespace velka
