// The worker side of mirroring: pulling the board's files before a piece of work and pushing
// back what it changed.
#include "machines/mirror.hpp"

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "client/board_client.hpp"
#include "platform/crypto.hpp"
#include "platform/platform.hpp"
#include "requests/client_session.hpp"
#include "store/json_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace velka::mirror {

namespace fs = std::filesystem;

namespace {

// A vector copy of the pushed scopes, because confined takes its scopes as a vector.
const std::vector<Scope> kPushed(std::begin(kPushedScopes), std::end(kPushedScopes));

std::string unsentPath(const std::string& dataFolder) {
    return (fs::path(dataFolder) / ".state" / "mirror-unsent.json").string();
}

// Replaces the whole stored list and merges nothing, so a caller must first fold in what unsent
// returned. Two empty lists delete the file, and the next unsent then finds nothing waiting.
void keepUnsent(const std::string& dataFolder, const Unsent& held) {
    const auto path = unsentPath(dataFolder);
    if (held.write.empty() && held.remove.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return;
    }
    (void)platform::makeOwnFolders(fs::path(path).parent_path().string());  // the write says what failed
    writeJson(path, Json{{"write", toJsonList(held.write)}, {"remove", toJsonList(held.remove)}});
}

void addOnce(std::vector<std::string>& list, const std::string& path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

bool holds(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

// A request's argument list holding one value. Built outside the co_await expression: g++ 12
// miscompiles an initializer list inside one.
Json oneArgument(Json value) {
    // The array is filled with push_back so that a list passed as the value stays one nested
    // argument.
    Json args = Json::array();
    args.push_back(std::move(value));
    return args;
}

// Whether the file, base64 in a "mirror:write" of its own, would pass the largest message the
// board takes: sent, it would end the worker's connection at every push.
bool tooLargeToSend(std::int64_t size, const std::string& path) {
    constexpr std::uint64_t kFrame = 256;  // the request around the file's text
    // Base64 turns every started group of 3 bytes into 4 characters: 10 bytes give (10 + 2) / 3 *
    // 4 = 16, with the division rounding down.
    const std::uint64_t encoded = (static_cast<std::uint64_t>(size) + 2) / 3 * 4;
    return encoded + path.size() * 2 + kFrame > kMessageLimit;
}

// Rounds up, so a single byte over 16 MiB reads as 17 MiB and only an empty file reads as 0 MiB.
std::string inMiB(std::int64_t bytes) { return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB"; }

std::int64_t countIn(const Json& answer) {
    // An answer that is no number counts as nothing kept, which makes pushChanges hold the whole
    // batch for the next push.
    if (!answer.is_number()) return 0;
    return jsonTruncated(answer).value_or(0);
}

}  // namespace

Unsent unsent(const std::string& dataFolder) {
    Unsent held;
    const auto path = unsentPath(dataFolder);
    std::error_code error;
    if (!fs::exists(path, error)) return held;
    std::optional<Json> json;
    // A list that cannot be read is warned about and treated as empty, so a damaged file does not
    // stop a pull or a push.
    try {
        json = readJsonObject(path);
    } catch (const std::exception& failure) {
        warn(std::string("[mirror] ") + failure.what());
    }
    if (!json) return held;
    held.write = textsOf(listOr(*json, "write"));
    held.remove = textsOf(listOr(*json, "remove"));
    return held;
}

std::vector<std::vector<std::string>> _batches(const std::vector<std::string>& paths,
                                               const std::function<std::int64_t(const std::string&)>& sizeOf) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> batch;
    std::int64_t total = 0;
    for (const auto& path : paths) {
        const auto size = sizeOf(path);
        // The check for an empty batch lets a file over the limit in alone. With the 8 MiB limit,
        // files of 5, 4 and 3 MiB give two batches: 5, then 4 and 3, since 5 + 4 would pass it.
        if (!batch.empty() && total + size > kBatchLimit) {
            out.push_back(std::move(batch));
            batch.clear();
            total = 0;
        }
        batch.push_back(path);
        total += size;
    }
    if (!batch.empty()) out.push_back(std::move(batch));
    return out;
}

boost::asio::awaitable<Pulled> pull(BoardClient& board, std::string dataFolder, std::vector<Scope> scopes,
                                    std::shared_ptr<HashCache> hashes) {
    // Done before both manifests are taken: local history files then never count as missing on the
    // board, which would get them removed below.
    std::erase(scopes, Scope::history);
    Json names = Json::array();
    for (Scope scope : scopes) names.push_back(scopeName(scope));
    Json asked = oneArgument(std::move(names));
    const auto remote = manifestFromJson(co_await board.invoke(std::string("mirror:manifest"), std::move(asked)));
    // Must stop here: read as an empty list, a bad answer would make every local file that is not
    // held back look gone from the board.
    if (!remote) throw std::runtime_error("the board sent no list of its files");
    const auto local = manifest(dataFolder, scopes, hashes.get());
    // This machine's changes that have not reached the board yet win over the board's copy.
    const auto held = unsent(dataFolder);
    // Both lists matter: a file waiting to be sent must not be overwritten, and one waiting to be
    // removed on the board must not be fetched back.
    auto heldBack = [&held](const std::string& path) { return holds(held.write, path) || holds(held.remove, path); };

    std::vector<std::string> wanted;
    for (const auto& path : remote->paths) {
        const Entry* mine = local.find(path);
        if ((!mine || mine->sha != remote->entries.at(path).sha) && !heldBack(path)) wanted.push_back(path);
    }
    const auto batches = _batches(wanted, [&remote](const std::string& path) { return remote->entries.at(path).size; });
    for (const auto& batch : batches) {
        Json paths = oneArgument(toJsonList(batch));
        const Json answer = co_await board.invoke(std::string("mirror:read"), std::move(paths));
        if (!answer.is_object()) continue;
        for (const auto& [path, content] : answer.items()) {
            // The answer's paths are checked again here, since the board could name files that
            // were not asked for.
            if (!content.is_string() || !inAnyScope(path, scopes) || heldBack(path)) continue;
            _writeFile(dataFolder, path, content.get_ref<const std::string&>(), scopes);
        }
    }

    // Removal comes after all the fetching, so a request or write that throws leaves every local
    // file in place.
    std::vector<std::string> gone;
    for (const auto& path : local.paths)
        if (!remote->find(path) && !heldBack(path)) gone.push_back(path);
    for (const auto& path : gone) _removeFile(dataFolder, path, scopes);
    co_return Pulled{.fetched = static_cast<std::int64_t>(wanted.size()), .removed = static_cast<std::int64_t>(gone.size())};
}

boost::asio::awaitable<Pushed> pushChanges(BoardClient& board, std::string dataFolder, Manifest before,
                                           Manifest after) {
    std::vector<std::string> changed;
    for (const auto& path : after.paths) {
        const Entry* earlier = before.find(path);
        if (!earlier || earlier->sha != after.entries.at(path).sha) changed.push_back(path);
    }
    std::vector<std::string> gone;
    for (const auto& path : before.paths)
        if (!after.find(path)) gone.push_back(path);

    // What an earlier push could not deliver goes again, as it stands now.
    const auto earlier = unsent(dataFolder);
    // Each old path is sorted by whether the file exists now: one that waited to be sent but has
    // since gone becomes a removal, and one that waited for removal but is back becomes a write.
    // No path ends up in both lists. This relies on `after` covering the scopes the held paths lie
    // in.
    for (const auto& path : earlier.write) {
        if (after.find(path)) addOnce(changed, path);
        else if (!holds(gone, path)) gone.push_back(path);
    }
    for (const auto& path : earlier.remove) {
        if (after.find(path)) addOnce(changed, path);
        else addOnce(gone, path);
    }

    Unsent still;
    Pushed pushed;
    // Takes out the files too large to send, judged by their size on disk now. They are not added
    // to `still`, so later pushes do not retry them. A path that cannot be resolved or measured
    // stays in for the loop below to handle.
    std::erase_if(changed, [&](const std::string& path) {
        const auto full = confined(dataFolder, path, kPushed);
        std::error_code error;
        const auto size = full ? fs::file_size(*full, error) : 0;
        if (!full || error || !tooLargeToSend(static_cast<std::int64_t>(size), path)) return false;
        pushed.refused.push_back(path + " was not sent to the board: it is " + inMiB(static_cast<std::int64_t>(size)) +
                                 ", and one message to the board carries at most " +
                                 inMiB(static_cast<std::int64_t>(kMessageLimit)) + " once encoded");
        warn("[mirror] " + pushed.refused.back());
        return true;
    });
    const auto batches = _batches(changed, [&after](const std::string& path) {
        const Entry* entry = after.find(path);
        return entry ? entry->size : std::int64_t{0};
    });
    std::int64_t kept = 0;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        const auto& batch = batches[i];
        Json files = Json::object();
        for (const auto& path : batch) {
            const auto full = confined(dataFolder, path, kPushed);
            std::optional<std::string> bytes;
            if (full) bytes = readFileIfAny(*full);
            if (!bytes) {
                // Unreadable now; it goes again at the next push.
                if (full) still.write.push_back(path);
                continue;
            }
            files[path] = crypto::base64Encode(*bytes);
        }
        if (files.empty()) continue;
        std::int64_t answer = 0;
        // Passes a copy, because `files` is still needed after the request to compare the count
        // and name the paths.
        Json sent = oneArgument(files);
        try {
            answer = countIn(co_await board.invoke(std::string("mirror:write"), std::move(sent)));
        } catch (...) {
            // Holds this batch and all later ones; earlier batches were either delivered or are
            // already in `still`. An unreadable file of this batch may be there too, hence
            // addOnce. The removals have not been asked for yet, so all of them are held as well.
            for (std::size_t j = i; j < batches.size(); ++j)
                for (const auto& path : batches[j]) addOnce(still.write, path);
            for (const auto& path : gone) addOnce(still.remove, path);
            keepUnsent(dataFolder, still);
            throw;
        }
        kept += answer;
        // The answer is a count and does not say which files were kept, so if the board keeps 2 of
        // 3, all 3 are sent again next time.
        if (answer < static_cast<std::int64_t>(files.size()))
            for (const auto& [path, content] : files.items()) addOnce(still.write, path);
    }
    if (kept < static_cast<std::int64_t>(changed.size()))
        warn("[mirror] the board kept " + std::to_string(kept) + " of " + std::to_string(changed.size()) +
             " files it was sent — it may be older than this machine");
    // Removals go in one request after every write. Its answer is not looked at, so only a thrown
    // failure holds them for the next push.
    if (!gone.empty()) {
        Json removed = oneArgument(toJsonList(gone));
        try {
            co_await board.invoke(std::string("mirror:remove"), std::move(removed));
        } catch (...) {
            for (const auto& path : gone) addOnce(still.remove, path);
            keepUnsent(dataFolder, still);
            throw;
        }
    }
    // Needed after a full success too: with nothing left to hold, this deletes the list an earlier
    // push left behind.
    keepUnsent(dataFolder, still);
    co_return pushed;
}

}  // namespace velka::mirror
