// The board side of mirroring: scopes, the manifest, path confinement and the four requests.
#include "machines/mirror.hpp"

#include "platform/crypto.hpp"
#include "platform/platform.hpp"
#include "requests/handlers.hpp"
#include "store/board_store.hpp"
#include "store/file_writer.hpp"
#include "store/json_files.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace velka::mirror {

namespace fs = std::filesystem;

namespace {

// The file's hash, through `hashes` when given.
std::optional<std::string> hashOf(HashCache* hashes, const fs::path& path, std::int64_t size) {
    // `size` serves only to check the cache's entry; without a cache the file is read and hashed
    // each time. None when the file cannot be read.
    if (hashes) return hashes->hashOf(path, size);
    auto bytes = readFileIfAny(path);
    if (!bytes) return std::nullopt;
    return crypto::sha256Hex(*bytes);
}

// Where the walk starts for a scope, which is wider than the scope itself: memory starts at the
// whole of "bots", and history shares its folders with scripts and recordings. inScope then
// decides file by file.
std::vector<std::string_view> topPathsOf(Scope scope) {
    switch (scope) {
        case Scope::config: return {"velka.json", "fennorake.json"};
        case Scope::skills: return {"skills"};
        case Scope::plugins: return {"plugins"};
        case Scope::scripts: return {"scripts"};
        case Scope::recordings: return {"recordings"};
        case Scope::memory: return {"bots"};
        case Scope::workflows: return {"workflows"};
        case Scope::watchers: return {"watchers"};
        case Scope::history: return {"scripts", "recordings"};
    }
    return {};
}

// Goes down from `relative`, adding the regular files that pass inAnyScope. Scopes are tested on
// files, not on folders, because a folder such as "bots/b1" is too short to be in the memory scope
// yet may lead to files that are. A file that cannot be inspected or hashed is left out and the
// walk goes on.
void walk(const fs::path& root, const std::string& relative, const std::vector<Scope>& scopes, Manifest& out,
          HashCache* hashes) {
    const fs::path full = root / fs::path(relative);
    std::error_code error;
    // Links are not followed: one inside a scope could otherwise list files from anywhere.
    const auto status = fs::symlink_status(full, error);
    if (error) return;
    if (fs::is_regular_file(status)) {
        if (!inAnyScope(relative, scopes)) return;
        const auto size = fs::file_size(full, error);
        if (error) return;
        auto sha = hashOf(hashes, full, static_cast<std::int64_t>(size));
        if (sha) out.add(relative, Entry{.sha = *sha, .size = static_cast<std::int64_t>(size)});
        return;
    }
    if (!fs::is_directory(status)) return;
    std::vector<std::string> names;
    fs::directory_iterator it(full, error);
    if (error) return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return;
        names.push_back(it->path().filename().string());
    }
    // A directory is listed in no fixed order; sorting gives the manifest's paths the same order
    // each time.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // inScope would refuse these files anyway, but stopping here saves walking a whole
        // "node_modules" or ".venv".
        if (_never(name)) continue;
        walk(root, relative + "/" + name, scopes, out, hashes);
    }
}

// Unknown names and items that are not text are skipped, and anything but an array gives no
// scopes, which makes an empty manifest. A repeated name stays in the list; manifest() starts at a
// shared top path just once.
std::vector<Scope> scopesFrom(const Json& list) {
    std::vector<Scope> scopes;
    if (!list.is_array()) return scopes;
    for (const auto& item : list)
        if (item.is_string())
            if (auto scope = scopeFromName(item.get_ref<const std::string&>())) scopes.push_back(*scope);
    return scopes;
}

// Compares whole path parts, not characters, so "/data/scripts2" does not start with
// "/data/scripts".
bool startsWithPath(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

const std::vector<Scope> kEveryScope(std::begin(kAllScopes), std::end(kAllScopes));

}  // namespace

// A stored hash is reused while both size and modification time are unchanged. The lock is
// released during reading and hashing, so a big file does not hold up lookups of others; two
// callers may then hash the same file, and the later result replaces the earlier one.
std::optional<std::string> HashCache::hashOf(const fs::path& path, std::int64_t size) {
    std::error_code error;
    const auto modified = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    const std::string key = path.string();
    {
        std::lock_guard held(_lock);
        if (auto it = _byPath.find(key); it != _byPath.end() && it->second.size == size && it->second.modified == modified)
            return it->second.sha;
    }
    auto bytes = readFileIfAny(path);
    if (!bytes) return std::nullopt;
    // `modified` was taken before the read: a file written to afterwards gets a newer time, so the
    // next call hashes it again. The size stored is that of the bytes hashed, not the one the
    // caller measured.
    Hashed hashed{.size = static_cast<std::int64_t>(bytes->size()), .modified = modified, .sha = crypto::sha256Hex(*bytes)};
    std::lock_guard held(_lock);
    _byPath[key] = hashed;
    return hashed.sha;
}

// scopeFromName searches through these same words, so the two directions cannot drift apart. The
// last return is reached only by a value outside the enum.
std::string_view scopeName(Scope scope) {
    switch (scope) {
        case Scope::config: return "config";
        case Scope::skills: return "skills";
        case Scope::plugins: return "plugins";
        case Scope::scripts: return "scripts";
        case Scope::recordings: return "recordings";
        case Scope::memory: return "memory";
        case Scope::workflows: return "workflows";
        case Scope::watchers: return "watchers";
        case Scope::history: return "history";
    }
    return "config";
}

std::optional<Scope> scopeFromName(std::string_view name) {
    for (Scope scope : kAllScopes)
        if (scopeName(scope) == name) return scope;
    return std::nullopt;
}

// ".removed" counts anywhere in a name, so "tool.removed-2" is left out; the other names must
// match whole. The history scope is not touched by ".history", which is a different name.
bool _never(std::string_view name) {
    if (name.find(".removed") != std::string_view::npos) return true;
    return name == "__pycache__" || name == ".venv" || name == "node_modules" || name == ".locks" ||
           name == ".state" || name == ".history";
}

// Empty pieces are dropped: "/a//b/" gives "a" and "b". A leading slash therefore disappears, and
// resolveInside joins such a path under its root instead of letting it replace the root.
std::vector<std::string> partsOf(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Refuses ".." and the _never names at any depth, then applies the scope's own first folder and
// depth. "bots/b1/memory/note.md" has 4 parts with "memory" third, so it is in memory;
// "bots/b1/note.md" is in no scope. The length is tested before a later part is read.
bool inScope(std::string_view path, Scope scope) {
    const auto parts = partsOf(path);
    if (parts.empty()) return false;
    for (const auto& part : parts)
        if (part == ".." || _never(part)) return false;
    const auto n = parts.size();
    // Keeps run records out of scripts and recordings: "scripts/s1/runs/r1/out.log" belongs to
    // history alone. With "runs" in another place, as in "scripts/s1/lib/runs/x", a path falls in
    // none of them.
    const auto hasRuns = std::find(parts.begin(), parts.end(), "runs") != parts.end();
    switch (scope) {
        case Scope::config: return n == 1 && (parts[0] == "velka.json" || parts[0] == "fennorake.json");
        case Scope::skills: return parts[0] == "skills" && n >= 2;
        case Scope::plugins: return parts[0] == "plugins" && n >= 2;
        case Scope::scripts: return parts[0] == "scripts" && n >= 2 && !hasRuns;
        case Scope::recordings: return parts[0] == "recordings" && n >= 3 && !hasRuns;
        case Scope::memory: return parts[0] == "bots" && n >= 4 && parts[2] == "memory";
        case Scope::workflows: return parts[0] == "workflows" && n >= 3;
        case Scope::watchers: return parts[0] == "watchers" && n >= 3;
        case Scope::history:
            if (parts[0] == "scripts") return n >= 5 && parts[2] == "runs";
            // Recordings give history just the JSON files directly inside one run's folder, as
            // "recordings/r1/runs/7/run.json". The length test comes before the subtraction, which
            // would wrap around for a name under 5 characters.
            if (parts[0] == "recordings")
                return n == 5 && parts[2] == "runs" && parts[4].size() >= 5 &&
                       parts[4].compare(parts[4].size() - 5, 5, ".json") == 0;
            return false;
    }
    return false;
}

bool inAnyScope(std::string_view path, const std::vector<Scope>& scopes) {
    return std::any_of(scopes.begin(), scopes.end(), [path](Scope scope) { return inScope(path, scope); });
}

// The first entry for a path wins, and a repeated one changes nothing. `paths` grows only when
// `entries` did, so both hold the same paths; manifestToJson relies on that when it calls at().
void Manifest::add(std::string path, Entry entry) {
    if (entries.emplace(path, std::move(entry)).second) paths.push_back(std::move(path));
}

// The pointer leads into `entries`, so it must not be used after the manifest is gone.
const Entry* Manifest::find(const std::string& path) const {
    auto it = entries.find(path);
    return it == entries.end() ? nullptr : &it->second;
}

// Top paths are gathered without repeats: scripts and history asked for together would otherwise
// walk and hash "scripts" twice.
Manifest manifest(const std::string& dataFolder, const std::vector<Scope>& scopes, HashCache* hashes) {
    std::vector<std::string> tops;
    for (Scope scope : scopes)
        for (auto top : topPathsOf(scope))
            if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.emplace_back(top);
    Manifest out;
    const fs::path root(dataFolder);
    for (const auto& top : tops) walk(root, top, scopes, out, hashes);
    return out;
}

Json manifestToJson(const Manifest& manifest) {
    Json out = Json::object();
    for (const auto& path : manifest.paths) {
        const auto& entry = manifest.entries.at(path);
        out[path] = Json{{"sha", entry.sha}, {"size", entry.size}};
    }
    return out;
}

// An item without a text "sha" is left out. A size that is missing, negative or not a number reads
// as 0, and the hash is kept.
std::optional<Manifest> manifestFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Manifest out;
    for (const auto& [path, item] : value.items()) {
        if (!item.is_object()) continue;
        const Json* sha = field(item, "sha");
        if (!sha || !sha->is_string()) continue;
        std::int64_t size = 0;
        if (const Json* given = field(item, "size"); given && given->is_number()) {
            const double number = given->get<double>();
            // 9.0e18 lies below the largest 64-bit value, about 9.22e18, so the cast cannot
            // overflow; a NaN fails both comparisons.
            if (number >= 0 && number < 9.0e18) size = static_cast<std::int64_t>(number);
        }
        out.add(path, Entry{.sha = sha->get<std::string>(), .size = size});
    }
    return out;
}

// Works on the path's text and does not follow links; confined() adds that. Under "/data",
// "a/../../x" becomes "/x", which is "../x" seen from the root, and is refused. An empty path
// gives "." and is refused as well, so the root itself is never the answer.
std::optional<fs::path> resolveInside(const fs::path& root, std::string_view path) {
    std::error_code error;
    fs::path base = fs::absolute(root, error);
    if (error) return std::nullopt;
    base = base.lexically_normal();
    fs::path joined = base;
    for (const auto& part : partsOf(path)) joined /= part;
    joined = joined.lexically_normal();
    const fs::path relative = joined.lexically_relative(base);
    const std::string text = relative.generic_string();
    if (text.empty() || text == "." || text.rfind("..", 0) == 0 || relative.is_absolute()) return std::nullopt;
    return joined;
}

std::optional<fs::path> confined(const fs::path& root, std::string_view path, const std::vector<Scope>& scopes) {
    auto full = resolveInside(root, path);
    if (!full) return std::nullopt;
    // A link on the way could lead out of the folder, or from one scope into another.
    std::error_code error;
    // Both sides are resolved, since the root may itself lie behind a link and the two would not
    // compare otherwise. The weak form accepts a path whose last parts do not exist yet, as a file
    // about to be written needs.
    const fs::path realRoot = fs::weakly_canonical(fs::absolute(root), error);
    if (error) return std::nullopt;
    const fs::path real = fs::weakly_canonical(*full, error);
    if (error) return std::nullopt;
    const fs::path relative = real.lexically_relative(realRoot);
    const std::string text = relative.generic_string();
    if (text.empty() || text == "." || text.rfind("..", 0) == 0 || relative.is_absolute()) return std::nullopt;
    // The scope is tested on the resolved path: a link in a bot's memory that leads to
    // "velka.json" is refused when only memory is allowed. An empty scope list asks for the folder
    // check alone.
    if (!scopes.empty() && !inAnyScope(text, scopes)) return std::nullopt;
    return full;
}

// The path and the base64 text are checked before the disk is touched, so a refused file leaves no
// new folder behind.
void _writeFile(const std::string& root, std::string_view path, std::string_view base64,
                const std::vector<Scope>& scopes) {
    const auto full = confined(root, path, scopes);
    if (!full) throw FileError(std::string(path) + " is outside the board");
    const auto bytes = crypto::base64Decode(base64);
    if (!bytes) throw FileError("the content sent for " + std::string(path) + " is not base64 text");
    if (const int error = platform::makeOwnFolders(full->parent_path().string()); error != 0)
        throw FileError("cannot make the folder " + full->parent_path().string() + ": " + std::strerror(error));
    writeFileAtomic(full->string(), *bytes);
}

// A refused path or a missing file is passed over in silence. After a removal, folders left empty
// go too, from the inside out: once the last file of "recordings/r1/runs/7" is gone, "7", "runs"
// and "r1" may follow, but "recordings" stays. The first folder that still holds something ends
// the climb.
void _removeFile(const std::string& root, std::string_view path, const std::vector<Scope>& scopes) {
    const auto full = confined(root, path, scopes);
    if (!full) return;
    std::error_code error;
    if (!fs::remove(*full, error) || error) return;
    const auto parts = partsOf(path);
    const fs::path top = (fs::absolute(fs::path(root)) / parts.front()).lexically_normal();
    for (fs::path folder = full->parent_path(); startsWithPath(folder, top) && folder != top;
         folder = folder.parent_path()) {
        if (!fs::is_empty(folder, error) || error) return;
        if (!fs::remove(folder, error) || error) return;
    }
}

Json _manifestRequest(const std::string& dataFolder, const Json& args, HashCache* hashes) {
    const auto scopes = scopesFrom(handlers::listArg(args, 0));
    return manifestToJson(manifest(dataFolder, scopes, hashes));
}

// Answers with path and base64 content; a path that is refused, missing or unreadable is simply
// absent. The limit counts the files' own bytes, while their base64 text is about a third longer.
// The first file that does not fit ends the answer, even if a later one is smaller.
Json _readRequest(const std::string& dataFolder, const Json& args) {
    const std::string& root = dataFolder;
    Json out = Json::object();
    std::int64_t total = 0;
    for (const auto& item : handlers::listArg(args, 0)) {
        if (!item.is_string()) continue;
        const auto& path = item.get_ref<const std::string&>();
        // Tests the path as it was asked for; confined() then tests where it really leads.
        if (!inAnyScope(path, kEveryScope)) continue;
        const auto full = confined(root, path, kEveryScope);
        if (!full) continue;
        std::error_code error;
        if (!fs::is_regular_file(*full, error)) continue;
        // Its size is known before it is read: a file that would pass the cap is not loaded.
        const auto size = fs::file_size(*full, error);
        if (error) continue;
        // What is left is asked for again at the worker's next pull.
        if (total + static_cast<std::int64_t>(size) > kReadLimit) break;
        auto bytes = readFileIfAny(*full);
        if (!bytes) continue;
        total += static_cast<std::int64_t>(bytes->size());
        if (total > kReadLimit) break;  // it grew meanwhile
        out[path] = crypto::base64Encode(*bytes);
    }
    return out;
}

// Returns how many files were written, 0 without a map. An error thrown by _writeFile ends the
// request, and the files written before it stay.
Json _writeRequest(const std::string& dataFolder, const Json& args) {
    const auto map = handlers::arg(args, 0, handlers::ArgKind::map);
    if (!map) return 0;
    const std::string& root = dataFolder;
    const std::vector<Scope> pushed(std::begin(kPushedScopes), std::end(kPushedScopes));
    std::int64_t written = 0;
    for (const auto& [path, content] : map->items()) {
        // A worker sends back what its runs write, memories and run records; the board's
        // settings, skills, plug-ins and scripts are changed only on the board.
        if (!content.is_string() || !inAnyScope(path, pushed)) continue;
        _writeFile(root, path, content.get_ref<const std::string&>(), pushed);
        ++written;
    }
    return written;
}

// The number counts the paths accepted, not the files deleted: one that was already gone counts
// too, because _removeFile does not report back.
Json _removeRequest(const std::string& dataFolder, const Json& args) {
    const std::string& root = dataFolder;
    const std::vector<Scope> removable(std::begin(kRemovableScopes), std::end(kRemovableScopes));
    std::int64_t handled = 0;
    for (const auto& item : handlers::listArg(args, 0)) {
        if (!item.is_string()) continue;
        const auto& path = item.get_ref<const std::string&>();
        if (!inAnyScope(path, removable)) continue;
        _removeFile(root, path, removable);
        ++handled;
    }
    return handled;
}

namespace {

// Each request's file work goes off the loop (the store's writer), with its own copy of the
// arguments, so the event loop goes on serving other clients while a big file is hashed or
// many are written. The work is named before the await: g++ 12 destroys a temporary made
// inside a co_await expression twice.
boost::asio::awaitable<Json> offLoop(const Store& store, std::function<Json()> work) {
    Json answer = co_await readOffTheLoop<Json>(store.writer(), std::move(work));
    co_return answer;
}

template <Json (*request)(const std::string& dataFolder, const Json&)>
handlers::Handler offLoopHandler(const Store& store) {
    // The handler holds the store by reference, so the store must outlive the table. The data
    // folder is asked for again at each request.
    return [&store](const Json& args, const Session&) {
        return offLoop(store, [folder = store.dataRoot(), args] { return request(folder, args); });
    };
}

}  // namespace

// The manifest has its own handler because it also needs the hash cache. The shared pointer is
// copied into the work, which keeps the cache alive until the hashing ends; a null one is allowed
// and means hashing without a cache.
void registerMirrorHandlers(handlers::RequestTable& table, const Store& store, std::shared_ptr<HashCache> hashes) {
    table.register_("mirror:manifest", [&store, hashes](const Json& args, const Session&) {
        return offLoop(store, [folder = store.dataRoot(), args, hashes] { return _manifestRequest(folder, args, hashes.get()); });
    });
    table.register_("mirror:read", offLoopHandler<_readRequest>(store));
    table.register_("mirror:write", offLoopHandler<_writeRequest>(store));
    table.register_("mirror:remove", offLoopHandler<_removeRequest>(store));
}

}  // namespace velka::mirror
