#pragma once
// The board protocol: one JSON object per WebSocket text message, its kind under "t".
// Clients send hello, req, sub, unsub and ping; the server sends welcome, waiting, res,
// ev, pong and error. Keys are written in a fixed order, compactly.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velka {

// The port a board is served on and reached at when nothing names one.
inline constexpr std::int64_t kDefaultPort = 8788;

// Who a client is. Every field is text, empty when not given.
struct Hello {
    std::string machineId;
    std::string name;
    std::string platform;
    std::string token;  // a machine token for boards that require one

    // Absent or null keys read as empty; a key of another JSON type throws TypeError.
    static Hello fromJson(const Json& json);
    // Always all four keys, empty ones included.
    Json toJson() const;
    bool operator==(const Hello&) const = default;
};

struct HelloFrame {
    Hello client;
    Json toJson() const;
    bool operator==(const HelloFrame&) const = default;
};

struct ReqFrame {
    std::int64_t id = 0;
    std::string op;
    Json args = Json::array();  // always a list
    Json toJson() const;
    bool operator==(const ReqFrame&) const = default;
};

struct SubFrame {
    std::vector<std::string> topics;
    // Replay the kept events numbered above this first; written only when set.
    std::optional<std::int64_t> since;
    Json toJson() const;
    bool operator==(const SubFrame&) const = default;
};

struct UnsubFrame {
    std::vector<std::string> topics;
    Json toJson() const;
    bool operator==(const UnsubFrame&) const = default;
};

struct PingFrame {
    Json toJson() const;
    bool operator==(const PingFrame&) const = default;
};

struct WelcomeFrame {
    std::string board;
    std::int64_t seq = 0;                 // the last event number of the engine's hub
    std::vector<std::string> operations;  // every request name the board answers
    Json toJson() const;
    bool operator==(const WelcomeFrame&) const = default;
};

struct WaitingFrame {
    std::string board;
    Json toJson() const;
    bool operator==(const WaitingFrame&) const = default;
};

// The answer to one "req". A success carries `value` (null included) and no error; a
// failure carries `error` and no value.
struct ResFrame {
    bool ok = false;
    std::int64_t id = 0;
    Json value;
    std::string error;
    Json toJson() const;
    bool operator==(const ResFrame&) const = default;
};

struct EvFrame {
    std::string topic;
    std::int64_t seq = 0;
    std::string at;  // UTC, ISO-8601
    Json payload;
    Json toJson() const;
    bool operator==(const EvFrame&) const = default;
};

struct PongFrame {
    Json toJson() const;
    bool operator==(const PongFrame&) const = default;
};

struct ErrorFrame {
    std::string error;
    Json toJson() const;
    bool operator==(const ErrorFrame&) const = default;
};

using Frame = std::variant<HelloFrame, ReqFrame, SubFrame, UnsubFrame, PingFrame, WelcomeFrame,
                           WaitingFrame, ResFrame, EvFrame, PongFrame, ErrorFrame>;

Json toJson(const Frame& frame);

// A frame object holding only its kind ("t"), which each frame's writer fills in.
Json frameOfKind(std::string_view t);

// The frame as compact JSON text.
std::string encode(const Frame& frame);

// One received message. None when the text is not JSON, not an object, or not a frame of a
// known kind with its required fields. Throws TypeError when a field that must be text or a
// number holds another JSON type: the caller drops the message and carries on.
std::optional<Frame> decode(std::string_view text);

// The same for an already parsed JSON value (the frame inside a relay "mux" message).
std::optional<Frame> decodeJson(const Json& json);

}  // namespace velka
