#pragma once
// Mirroring the board's files between the board and its workers. The board side divides the
// data folder into scopes, lists them as a manifest (a hash and size per file), keeps paths
// inside their scope, and answers the four mirror requests; the worker side pulls the board's
// copy before a piece of work and pushes back what the work changed.

#include "base/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

class BoardClient;
class Store;
namespace handlers {
class RequestTable;
}  // namespace handlers

namespace mirror {

// The parts of the data folder that travel, in this order.
enum class Scope { config, skills, plugins, scripts, recordings, memory, workflows, watchers, history };

inline constexpr Scope kAllScopes[] = {Scope::config,     Scope::skills,   Scope::plugins,
                                       Scope::scripts,    Scope::recordings, Scope::memory,
                                       Scope::workflows,  Scope::watchers, Scope::history};

// The scopes a worker sends back: what its runs write.
inline constexpr Scope kPushedScopes[] = {Scope::memory, Scope::history};
// The scopes a worker may remove from: run records are never removed.
inline constexpr Scope kRemovableScopes[] = {Scope::memory};

std::string_view scopeName(Scope scope);
std::optional<Scope> scopeFromName(std::string_view name);

// A name that never travels: it contains ".removed", or is one of "__pycache__", ".venv",
// "node_modules", ".locks", ".state", ".history".
bool _never(std::string_view name);

// The pieces of a relative path between "/", empty pieces dropped.
std::vector<std::string> partsOf(std::string_view path);

// Whether the relative path belongs to the scope. No path with "..", no parts, or a part that
// never travels belongs to any scope.
bool inScope(std::string_view path, Scope scope);
bool inAnyScope(std::string_view path, const std::vector<Scope>& scopes);

// One file of a manifest.
struct Entry {
    std::string sha;  // SHA-256, 64 lower-case hexadecimal digits
    std::int64_t size = 0;
    bool operator==(const Entry&) const = default;
};

// Relative path to entry, in walk order.
struct Manifest {
    std::vector<std::string> paths;
    std::map<std::string, Entry> entries;

    // Keeps the first entry of a path.
    void add(std::string path, Entry entry);
    const Entry* find(const std::string& path) const;
    std::size_t size() const { return paths.size(); }
    bool operator==(const Manifest&) const = default;
};

// The hashes of files already hashed, each hashed again only when its size or modification
// time changed. The board's requests share one (on the store's writer) as a worker's pulls
// and pushes share its own (on the event loop).
class HashCache {
public:
    // The file's SHA-256; none when it cannot be read.
    std::optional<std::string> hashOf(const std::filesystem::path& path, std::int64_t size);

private:
    struct Hashed {
        std::int64_t size = 0;
        std::filesystem::file_time_type modified;
        std::string sha;
    };
    std::mutex _lock;
    std::map<std::string, Hashed> _byPath;
};

// The manifest of the given scopes in the data folder. Links are not followed: a link is
// neither a file nor a folder here. Without `hashes` every file is hashed.
Manifest manifest(const std::string& dataFolder, const std::vector<Scope>& scopes, HashCache* hashes = nullptr);

// {"path": {"sha": text, "size": number}, ...}
Json manifestToJson(const Manifest& manifest);
// None when the value is not an object; entries without a text "sha" are skipped.
std::optional<Manifest> manifestFromJson(const Json& value);

// The relative path's full path inside the root, normalised; none when it is the root itself
// or outside it.
std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& root, std::string_view path);

// The same, and once every link on the way is resolved the path still lies inside the root
// and, when scopes are given, still belongs to one of them; none otherwise.
std::optional<std::filesystem::path> confined(const std::filesystem::path& root, std::string_view path,
                                              const std::vector<Scope>& scopes);

// Writes one file inside the root through a temporary file and a rename, making its folders.
// Throws with "<path> is outside the board" for a path that leaves the root or its scopes,
// and with a sentence for base64 that does not decode.
void _writeFile(const std::string& root, std::string_view path, std::string_view base64,
                const std::vector<Scope>& scopes);
// Removes one file inside the root and then each folder left empty, up to but not including
// the path's top folder. A path outside the root or its scopes, or a file that cannot be
// removed, changes nothing.
void _removeFile(const std::string& root, std::string_view path, const std::vector<Scope>& scopes);

// The largest total of file bytes one "mirror:read" answers with.
inline constexpr std::int64_t kReadLimit = 16 * 1024 * 1024;
// The largest total of file bytes a worker asks for or sends in one request.
inline constexpr std::int64_t kBatchLimit = 8 * 1024 * 1024;

// The four requests on the board's data folder, each answering as its request does.
Json _manifestRequest(const std::string& dataFolder, const Json& args, HashCache* hashes = nullptr);
Json _readRequest(const std::string& dataFolder, const Json& args);
Json _writeRequest(const std::string& dataFolder, const Json& args);
Json _removeRequest(const std::string& dataFolder, const Json& args);

// Registers "mirror:manifest", "mirror:read", "mirror:write" and "mirror:remove" in `table`,
// over the data folder of `store` (which outlives them); the manifests remember their hashes
// in `hashes`.
void registerMirrorHandlers(handlers::RequestTable& table, const Store& store,
                            std::shared_ptr<HashCache> hashes = std::make_shared<HashCache>());

// The paths, in order, in batches of at most kBatchLimit bytes; a bigger file goes alone.
std::vector<std::vector<std::string>> _batches(const std::vector<std::string>& paths,
                                               const std::function<std::int64_t(const std::string&)>& sizeOf);

// What a pull did: the files asked of the board, and the local files removed because the board
// no longer has them.
struct Pulled {
    std::int64_t fetched = 0;
    std::int64_t removed = 0;
    bool operator==(const Pulled&) const = default;
};

// What a push could not send at all: one sentence per file too large for one message.
struct Pushed {
    std::vector<std::string> refused;
    bool operator==(const Pushed&) const = default;
};

// Brings the local copy of the scopes (never history) in line with the board. A local change
// that could not be pushed yet is kept, not overwritten or removed. Fails with the board's
// failure, or "the board sent no list of its files".
// `hashes`, when given, remembers this copy's hashes from one pull to the next.
boost::asio::awaitable<Pulled> pull(BoardClient& board, std::string dataFolder, std::vector<Scope> scopes,
                                    std::shared_ptr<HashCache> hashes = nullptr);

// Sends the board every file new or changed between the two manifests, and asks it to remove
// every file that went, together with whatever an earlier push could not deliver. What is not
// delivered now (a failed request, a board that kept fewer files than it was sent) is kept in
// the data folder's ".state" and sent again at the next push. A file too large for one
// message is not sent, now or later: it is warned about and named in the answer, and the rest
// of the push goes.
boost::asio::awaitable<Pushed> pushChanges(BoardClient& board, std::string dataFolder, Manifest before,
                                           Manifest after);

// The paths of the data folder still waiting to be sent, or to be removed on the board.
struct Unsent {
    std::vector<std::string> write;
    std::vector<std::string> remove;
    bool operator==(const Unsent&) const = default;
};
// Read from the data folder's ".state/mirror-unsent.json"; empty when there is none.
Unsent unsent(const std::string& dataFolder);

}  // namespace mirror
}  // namespace velka
