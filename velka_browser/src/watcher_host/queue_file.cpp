/*
 * Settles where the changed rows may be written before anything is written. The name is first
 * resolved inside the data folder, then the result must lie below one of two allowed folders, and
 * last it is compared with the files the board keeps there. A refusal at either check throws a
 * sentence that opens with the queue file's name, and the path is returned only once both have
 * passed.
 */
#include "watcher_host/queue_file.hpp"

#include "playback/pace_ledger.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace velka::watcher_host {
namespace {

// weakly_canonical resolves the part of the path that exists and keeps the rest, so a queue file
// not yet created can be compared too. The error code overload reports a file system error without
// throwing.
fs::path queueCanonical(const std::string& path) {
    std::error_code ignored;
    return fs::weakly_canonical(fs::path(path), ignored).lexically_normal();
}

// Inside the folder and not the folder itself, links resolved.
bool liesBelow(const std::string& folder, const std::string& path) {
    return layout::isInside(folder, path) && queueCanonical(folder) != queueCanonical(path);
}

// The files of the watcher's folder that the board keeps: the definition and the page scripts
// it names.
std::vector<std::string> keptInWatcherFolder(const std::string& folder, const Watcher& watcher) {
    std::vector<std::string> kept{joinPath(folder, "watcher.json")};
    std::vector<std::optional<std::string>> scripts{watcher.prepare};
    if (watcher.unlock) scripts.push_back(watcher.unlock->input);
    if (watcher.probe) {
        scripts.push_back(watcher.probe->refresh);
        scripts.push_back(watcher.probe->read);
    }
    // Scripts that are unset or empty are skipped, as joining an empty name would add the folder
    // and not a file.
    for (const auto& script : scripts)
        if (script && !script->empty()) kept.push_back(joinPath(folder, *script));
    return kept;
}

}  // namespace

std::string queueFilePath(const std::string& dataFolder, const Watcher& watcher) {
    const std::string name = watcher.onChange ? watcher.onChange->queueFile : std::string();
    const std::string exports = joinPath(dataFolder, "output");
    const std::string own = joinPath(joinPath(dataFolder, "watchers"), watcher.id);
    const std::string refused = "the queue file \"" + name + "\" ";
    const auto path = layout::pathInside(dataFolder, name);
    const bool inExports = path && liesBelow(exports, *path);
    // The watcher's own folder is built from its id, so it counts as allowed only when the id has
    // a valid form.
    const bool inOwn = path && isWatcherId(watcher.id) && liesBelow(own, *path);
    if (!inExports && !inOwn)
        throw std::runtime_error(refused + "is not under the data folder's \"output\" folder nor the watcher's own folder " +
                                 "\"watchers/" + watcher.id + "\", so the changed rows were not written");
    // The pace ledger is guarded whichever folder matched. The definition and page scripts are
    // added only for a path in the watcher's own folder, where they lie.
    std::vector<std::string> kept{browser::pace::paceFile(dataFolder)};
    if (inOwn) {
        const auto more = keptInWatcherFolder(own, watcher);
        kept.insert(kept.end(), more.begin(), more.end());
    }
    const fs::path resolved = queueCanonical(*path);
    // Both sides are compared in resolved form, so a link or a roundabout spelling of a kept file
    // is refused like its plain name.
    for (const auto& file : kept)
        if (queueCanonical(file) == resolved)
            throw std::runtime_error(refused + "is a file the board keeps, so the changed rows were not written");
    return *path;
}

}  // namespace velka::watcher_host
