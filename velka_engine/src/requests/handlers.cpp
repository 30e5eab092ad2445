#include "requests/handlers.hpp"

#include "base/failure.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

namespace velka::handlers {

namespace {

const Json& emptyList() {
    static const Json value = Json::array();
    return value;
}

const Json* at(const Json& args, std::size_t index) {
    if (!args.is_array() || index >= args.size()) return nullptr;
    return &args[index];
}

bool isKind(const Json& value, ArgKind kind) {
    switch (kind) {
        case ArgKind::text: return value.is_string();
        case ArgKind::boolean: return value.is_boolean();
        case ArgKind::number: return value.is_number();
        case ArgKind::map: return value.is_object();
        case ArgKind::list: return value.is_array();
        case ArgKind::notNull: return !value.is_null();
    }
    return false;
}

}  // namespace

void RequestTable::register_(std::string name, Handler handler, ChangedRecord changed) {
    if (_handlers.contains(name)) throw std::logic_error("two handlers registered for " + name);
    if (changed != ChangedRecord::none) _records.emplace(name, changed);
    _handlers.emplace(std::move(name), std::move(handler));
}

std::vector<std::string> RequestTable::names() const {
    // std::map orders by std::string's compare: bytes as unsigned char, which for UTF-8
    // is the order of the characters' codes.
    std::vector<std::string> out;
    out.reserve(_handlers.size());
    for (const auto& [name, handler] : _handlers) out.push_back(name);
    return out;
}

std::string familyOf(std::string_view name) { return std::string(name.substr(0, name.find(':'))); }

std::string verbOf(std::string_view name) {
    auto first = name.find(':');
    if (first == std::string_view::npos) return "";
    auto rest = name.substr(first + 1);
    return std::string(rest.substr(0, rest.find(':')));
}

bool isReadingVerb(std::string_view verb) {
    // A request that only reads announces no change: every window and the settings read again
    // on a change, and a read that announced one would set off the next read, and so on for
    // ever. The verbs after the first nineteen are those of the requests that read and answer
    // and change nothing of the board: the settings' own lists ("machines:known",
    // "scripts:secrets", "templates:settings"), the machines the task and bot dialogs read
    // ("board:machines"), a photo, the newest work, a template matched to a sentence, a script's
    // file, the secrets a worker borrows for its run, the mirror's manifest and files, and what
    // the recording operations read of the browser, the recorder and the stored recordings.
    static constexpr std::array<std::string_view, 44> kReading{
        "load", "path", "list", "current", "status", "me", "tools", "mentions", "encryption", "user-name",
        "info", "board", "reveal", "names", "peek", "machine-name", "connected", "pending", "thinking",
        "known", "secrets", "settings", "machines", "get", "latest", "match", "file", "manifest", "read",
        "chrome-state", "personal-profiles", "chrome-probe", "check", "runs", "vault-refs", "screenshot",
        "record-state", "page-text", "responses", "peek-file", "propose-params", "propose-extract", "plan-loop",
        "plan-calling",
    };
    return std::find(kReading.begin(), kReading.end(), verb) != kReading.end();
}

std::string RequestTable::changedRecordOf(std::string_view name, const Json& args) const {
    const auto found = _records.find(name);
    if (found == _records.end()) return {};
    switch (found->second) {
        case ChangedRecord::none: return {};
        case ChangedRecord::firstArgument: return textArg(args, 0).value_or("");
        case ChangedRecord::idOfFirstArgument: {
            const Json record = mapArg(args, 0);
            const auto id = record.find("id");
            return id != record.end() && id->is_string() ? id->get<std::string>() : std::string();
        }
    }
    return {};
}

boost::asio::awaitable<Json> RequestTable::dispatch(std::string name, const Json& args, Session session) {
    Handler handler;
    {
        auto it = _handlers.find(name);
        if (it == _handlers.end()) throw std::runtime_error("no handler for " + name);
        handler = it->second;  // a copy: the handler outlives any change to the table
    }
    const Json none = Json::array();
    const Json& list = args.is_array() ? args : none;
    Json result = co_await handler(list, session);
    if (!isReadingVerb(verbOf(name))) {
        Json payload = Json::object();
        payload["family"] = familyOf(name);
        payload["op"] = name;
        if (const auto id = changedRecordOf(name, list); !id.empty()) payload["id"] = id;
        _hub.publish("board:changed", std::move(payload));
    }
    co_return result;
}

std::optional<Json> arg(const Json& args, std::size_t index, ArgKind kind) {
    const Json* v = at(args, index);
    if (!v || !isKind(*v, kind)) return std::nullopt;
    return *v;
}

std::optional<std::string> textArg(const Json& args, std::size_t index) {
    const Json* v = at(args, index);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

Json mapArg(const Json& args, std::size_t index) {
    const Json* v = at(args, index);
    return v && v->is_object() ? *v : Json::object();
}

Json listArg(const Json& args, std::size_t index) {
    const Json* v = at(args, index);
    return v && v->is_array() ? *v : emptyList();
}

std::string stripErrorKind(std::string_view message) {
    // A request's answer has always kept "FormatException: ", and peers may read it.
    static constexpr std::array<std::string_view, 4> kRequestKinds = {"Exception: ", "StateError: ", "Bad state: ",
                                                                      "ArgumentError: "};
    return withoutKind(message, kRequestKinds);
}

std::string failureMessage(std::exception_ptr failure) {
    if (!failure) return "";
    return stripErrorKind(failureText(failure, "the request failed"));
}

}  // namespace velka::handlers
