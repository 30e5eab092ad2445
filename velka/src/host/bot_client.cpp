#include "host/bot_client.hpp"

#include "api/off_thread.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "client/cloud_http.hpp"
#include "client/cloud_session.hpp"

#include <stdexcept>

namespace velka::app {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kWorkersPath = "/api/workers";
constexpr std::size_t kLongestTokenName = 64;

bool isAsciiLetterOrDigit(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

bool keptInTokenName(char32_t c) { return isAsciiLetterOrDigit(c) || c == U'.' || c == U'_' || c == U' ' || c == U'-'; }

// The answer of the cloud to a token request, as the token or the sentence that says why not.
std::string tokenFromAnswer(const std::string& base, const CloudAnswer& answer) {
    if (answer.status == 403) throw std::runtime_error("Only an owner of this board can add a bot client.");
    const auto body = tryParseJson(answer.body);
    const bool isObject = body && body->is_object();
    if (answer.status == 200 || answer.status == 201) {
        if (isObject) {
            if (auto token = nonEmptyText(*body, "token")) return *token;
        }
        throw std::runtime_error(boardHostName(base) + " made no machine token.");
    }
    if (answer.status == 401) throw std::runtime_error("Signed out — sign in again.");
    if (isObject) {
        const Json* error = field(*body, "error");
        if (error && error->is_object()) {
            const Json* message = field(*error, "message");
            if (message && message->is_string()) throw std::runtime_error(message->get<std::string>());
        }
    }
    throw std::runtime_error(boardHostName(base) + " answered " + std::to_string(answer.status));
}

asio::awaitable<std::string> mintAt(std::shared_ptr<CloudSession> session, std::string name) {
    const std::string access = co_await session->access();
    const std::string& base = session->base();
    CloudHeaders headers{{"authorization", "Bearer " + access}, {"content-type", "application/json"}};
    Json body = Json::object();
    body["name"] = name;
    auto reply = co_await session->http().post(base + "/api/machines/tokens", std::move(headers), dumpCompact(body));
    if (!reply.first) throw std::runtime_error("Could not reach " + base + ".");
    co_return tokenFromAnswer(base, *reply.first);
}

}  // namespace

bool BoardChoice::cloudWorker() const { return mode == BoardMode::member && endsWith(address, kWorkersPath); }

bool BoardChoice::botClient() const { return cloudWorker() && worker && !token.empty(); }

BoardChoice BoardChoice::fromJson(const Json& json) {
    if (!json.is_object()) return {};
    BoardChoice choice;
    choice.mode = boardModeFromName(textOr(json, "mode")).value_or(BoardMode::own);
    choice.address = textOr(json, "address");
    choice.boardName = textOr(json, "boardName");
    if (const Json* port = field(json, "port"); port && port->is_number_integer()) choice.port = port->get<std::int64_t>();
    choice.worker = isTrue(json, "worker");
    choice.token = textOr(json, "token");
    return choice;
}

Json BoardChoice::toJson() const {
    Json out = Json::object();
    out["mode"] = nameOf(mode);
    out["address"] = address;
    out["boardName"] = boardName;
    out["port"] = port ? Json(*port) : Json(nullptr);
    out["worker"] = worker;
    out["token"] = token;
    return out;
}

BoardChoice BoardChoice::copyWith(const BoardChoiceChanges& changes) const {
    return BoardChoice{.mode = changes.mode.value_or(mode),
                       .address = changes.address.value_or(address),
                       .boardName = changes.boardName.value_or(boardName),
                       .port = changes.port.apply(port),
                       .worker = changes.worker.value_or(worker),
                       .token = changes.token.value_or(token)};
}

std::string boardHostName(const std::string& address) {
    if (auto uri = parseUri(CloudSession::normaliseBase(address)); uri && !uri->host.empty()) return uri->host;
    return parseUri(defaultCloudBase()).value_or(Uri{}).host;
}

std::string workersUrlFor(const std::string& address) {
    auto uri = parseUri(CloudSession::normaliseBase(address));
    if (!uri || !uri->isAbsolute() || uri->host.empty())
        throw std::invalid_argument(inQuotes(address) + " is not a board address.");
    uri->scheme = uri->scheme == "http" ? "ws" : "wss";
    uri->path = std::string(kWorkersPath);
    uri->query.reset();
    uri->fragment.reset();
    return uri->toString();
}

std::string machineTokenName(std::string_view machineName) {
    const std::string trimmed = trimJs(machineName);
    std::string out;
    bool started = false;
    for (std::size_t i = 0; i < trimmed.size();) {
        const char32_t c = nextCodePoint(trimmed, i);
        // The leading run of characters that are neither letters nor digits goes.
        if (!started && !isAsciiLetterOrDigit(c)) continue;
        started = true;
        out += keptInTokenName(c) ? static_cast<char>(c) : '-';
    }
    if (out.size() > kLongestTokenName) out = trimJsEnd(std::string_view(out).substr(0, kLongestTokenName));
    return out.empty() ? std::string("velka-pc") : out;
}

QFuture<std::string> mintMachineToken(std::shared_ptr<CloudSession> session, std::string machineName) {
    return offThread<std::string>([session = std::move(session), name = machineTokenName(machineName)] {
        return mintAt(session, name);
    });
}

}  // namespace velka::app
