/*
 * Settles which board this machine uses and stores that choice as JSON. Reading takes the first
 * source that is set, environment before file, and uses it whole without mixing in fields from the
 * others. Reading turns bad content into the default choice, whereas writing reports failure by
 * throwing.
 */
#include "machines/connection.hpp"

#include "store/json_files.hpp"
#include "base/numbers.hpp"
#include "platform/platform.hpp"

#include <filesystem>

namespace velka {

namespace {

// The connection file of a data folder.
std::string fileIn(const std::string& dataFolder) { return joinPath(dataFolder, ".connection.json"); }

// "VELKA_SERVE" names where this machine serves, as "host:port": the port when the second
// piece is a whole number of at least 1, else the usual one.
std::int64_t servePort(std::string_view serve) {
    // "box:9000:x" gives 9000, while "box", "box:" and "box:0" give the usual port.
    auto colon = serve.find(':');
    if (colon == std::string_view::npos) return kDefaultPort;
    std::string_view rest = serve.substr(colon + 1);
    std::string_view second = rest.substr(0, rest.find(':'));
    auto port = wholeFromText(second);
    return port && *port >= 1 ? *port : kDefaultPort;
}

}  // namespace

Connection Connection::fromJson(const Json& json) {
    if (!json.is_object()) return {};
    const std::string mode = textOr(json, "mode");
    if (mode == "member") {
        auto address = nonEmptyText(json, "address");
        // A member without an address has no board to reach, so the whole choice falls back to the
        // default.
        if (!address) return {};
        const Json* boardName = field(json, "boardName");
        // A name of the wrong type discards the entire choice, address included; a missing name is
        // fine.
        if (boardName && !boardName->is_string()) return {};
        return Connection{.mode = BoardMode::member,
                          .address = address,
                          .boardName = boardName ? std::optional(boardName->get<std::string>()) : std::nullopt,
                          .worker = isTrue(json, "worker"),
                          .token = textOr(json, "token")};
    }
    if (mode == "host") {
        const Json* port = field(json, "port");
        auto whole = port ? jsonTruncated(*port) : std::nullopt;
        // A host entry without a usable port gets the usual one, while the default choice returned
        // for bad content leaves the port unset.
        return Connection{.mode = BoardMode::host, .port = whole.value_or(kDefaultPort)};
    }
    if (mode == "own") return Connection{.mode = BoardMode::own};
    return {};
}

Json Connection::toJson() const {
    Json out = Json::object();
    out["mode"] = nameOf(mode);
    if (address) out["address"] = *address;
    if (boardName) out["boardName"] = *boardName;
    if (port) out["port"] = *port;
    if (worker) out["worker"] = true;
    if (!token.empty()) out["token"] = token;
    return out;
}

Connection readConnection(const EnvironmentReader& env, const std::string& dataFolder) {
    // The variable supplies an address alone: a token or worker flag saved in the file is not
    // carried over.
    if (auto board = setAndNotEmpty(env, "VELKA_BOARD")) return Connection{.mode = BoardMode::member, .address = *board};
    if (auto serve = setAndNotEmpty(env, "VELKA_SERVE")) return Connection{.mode = BoardMode::host, .port = servePort(*serve)};
    try {
        auto object = readJsonObject(fileIn(dataFolder));
        return object ? Connection::fromJson(*object) : Connection{};
    } catch (...) {
        return {};
    }
}

bool connectionChosen(const EnvironmentReader& env, const std::string& dataFolder) {
    if (setAndNotEmpty(env, "VELKA_BOARD") || setAndNotEmpty(env, "VELKA_SERVE")) return true;
    std::error_code error;
    // Existence is enough, even if the content is unusable. A failed check counts as no file,
    // since this overload does not throw.
    return std::filesystem::exists(fileIn(dataFolder), error);
}

void writeConnection(const std::string& dataFolder, const Connection& connection) {
    std::error_code error;
    std::filesystem::create_directories(dataFolder, error);
    // An error from creating the folder matters only if no folder stands there afterwards.
    std::error_code ignored;
    if (error && !std::filesystem::is_directory(dataFolder, ignored))
        throw FileError("could not create the folder " + dataFolder + ": " + error.message());
    // The file can hold the machine token: only this account may read it, from its first byte.
    writeJson(fileIn(dataFolder), connection.toJson(), FileAccess::ownerOnly);
}

}  // namespace velka
