#include "machines/connection.hpp"

#include "store/data_root.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/numbers.hpp"
#include "platform/platform.hpp"

#include <filesystem>

namespace velka {

namespace {


// "VELKA_SERVE" names where this machine serves, as "host:port": the port when the second
// piece is a whole number of at least 1, else the usual one.
std::int64_t servePort(std::string_view serve) {
    auto colon = serve.find(':');
    if (colon == std::string_view::npos) return kDefaultPort;
    std::string_view rest = serve.substr(colon + 1);
    std::string_view second = rest.substr(0, rest.find(':'));
    auto port = wholeFromText(second);
    return port && *port >= 1 ? *port : kDefaultPort;
}

std::optional<std::string> setAndNotEmpty(const platform::Environment& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

}  // namespace

std::string_view modeName(Mode mode) {
    switch (mode) {
        case Mode::own: return "own";
        case Mode::host: return "host";
        case Mode::member: return "member";
    }
    return "host";
}

std::optional<Mode> modeFromName(std::string_view name) {
    for (Mode mode : {Mode::own, Mode::host, Mode::member}) {
        if (modeName(mode) == name) return mode;
    }
    return std::nullopt;
}

Connection Connection::fromJson(const Json& json) {
    if (!json.is_object()) return {};
    const std::string mode = textOr(json, "mode");
    if (mode == "member") {
        auto address = nonEmptyText(json, "address");
        if (!address) return {};
        const Json* boardName = field(json, "boardName");
        if (boardName && !boardName->is_string()) return {};
        return Connection{.mode = Mode::member,
                          .address = address,
                          .boardName = boardName ? std::optional(boardName->get<std::string>()) : std::nullopt,
                          .worker = isTrue(json, "worker"),
                          .token = textOr(json, "token")};
    }
    if (mode == "host") {
        const Json* port = field(json, "port");
        auto whole = port ? jsonTruncated(*port) : std::nullopt;
        return Connection{.mode = Mode::host, .port = whole.value_or(kDefaultPort)};
    }
    if (mode == "own") return Connection{.mode = Mode::own};
    return {};
}

Json Connection::toJson() const {
    Json out = Json::object();
    out["mode"] = std::string(modeName(mode));
    if (address) out["address"] = *address;
    if (boardName) out["boardName"] = *boardName;
    if (port) out["port"] = *port;
    if (worker) out["worker"] = true;
    if (!token.empty()) out["token"] = token;
    return out;
}

Connection readConnection() {
    const auto environment = platform::environment();
    if (auto board = setAndNotEmpty(environment, "VELKA_BOARD")) {
        return Connection{.mode = Mode::member, .address = *board};
    }
    if (auto serve = setAndNotEmpty(environment, "VELKA_SERVE")) {
        return Connection{.mode = Mode::host, .port = servePort(*serve)};
    }
    const std::string path = layout::connectionPath();
    try {
        auto object = readJsonObject(path);
        return object ? Connection::fromJson(*object) : Connection{};
    } catch (...) {
        return {};
    }
}

bool connectionChosen() {
    const auto environment = platform::environment();
    if (setAndNotEmpty(environment, "VELKA_BOARD") || setAndNotEmpty(environment, "VELKA_SERVE")) return true;
    std::error_code error;
    return std::filesystem::exists(layout::connectionPath(), error);
}

void writeConnection(const Connection& connection) {
    layout::ensureDirectory(dataDirectory());
    // The file can hold the machine token: only this account may read it, from its first byte.
    writeJson(layout::connectionPath(), connection.toJson(), FileAccess::ownerOnly);
}

}  // namespace velka
