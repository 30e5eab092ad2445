#pragma once
// The relay tunnel: one outgoing WebSocket from the engine to a relay that carries many
// board connections, each on a numbered channel. Board frames travel nested in "mux".

#include "protocol/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velka {

struct TunnelHello {
    std::string token;  // the relay token this engine was configured with; may be empty
    std::string board;
    Json toJson() const;
    bool operator==(const TunnelHello&) const = default;
};

struct TunnelWelcome {
    Json toJson() const;
    bool operator==(const TunnelWelcome&) const = default;
};

struct MuxOpen {
    std::int64_t ch = 0;
    std::string from;  // the relay's description of the client, kept as its address
    Json toJson() const;
    bool operator==(const MuxOpen&) const = default;
};

struct Mux {
    std::int64_t ch = 0;
    Frame frame = PingFrame{};
    Json toJson() const;
    bool operator==(const Mux&) const = default;
};

struct MuxClose {
    std::int64_t ch = 0;
    Json toJson() const;
    bool operator==(const MuxClose&) const = default;
};

using TunnelFrame = std::variant<TunnelHello, TunnelWelcome, MuxOpen, Mux, MuxClose>;

Json toJson(const TunnelFrame& frame);

// The frame as compact JSON text; a Mux nests its board frame's object under "frame".
std::string encodeTunnel(const TunnelFrame& frame);

// None when the text is not JSON, not an object, of no known kind, has a "ch" that is not a
// number, or is a "mux" whose "frame" is not an object that decodes as a board frame.
// Throws TypeError for a text field (here or in the nested board frame) of another type.
std::optional<TunnelFrame> decodeTunnel(std::string_view text);

}  // namespace velka
