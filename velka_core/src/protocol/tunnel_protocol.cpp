/*
 * Turns tunnel frames into compact JSON text and back. Encoding visits the variant and lets the
 * held type build its own object; decoding reads the kind from "t" and rebuilds the matching type,
 * or gives none. A mux carries a whole board frame, handed to the board protocol's own toJson and
 * decodeJson. The kind names are spelled out on both sides, so changing one means changing its
 * twin.
 */
#include "protocol/tunnel_protocol.hpp"

#include "base/numbers.hpp"

namespace velka {

namespace {

// A fractional channel is cut toward zero, so 3.7 reads as channel 3; a "ch" that is missing or
// not a number gives none.
std::optional<std::int64_t> channelOf(const Json& object) {
    const Json* ch = field(object, "ch");
    if (!ch || !ch->is_number()) return std::nullopt;
    return jsonTruncated(*ch);
}

}  // namespace

Json TunnelHello::toJson() const {
    Json out = frameOfKind("tunnel-hello");
    out["token"] = token;
    out["board"] = board;
    return out;
}

Json TunnelWelcome::toJson() const { return frameOfKind("tunnel-welcome"); }

Json MuxOpen::toJson() const {
    Json out = frameOfKind("mux-open");
    out["ch"] = ch;
    out["from"] = from;
    return out;
}

Json Mux::toJson() const {
    Json out = frameOfKind("mux");
    out["ch"] = ch;
    // The qualifier is needed: inside this member, a plain toJson would find the member itself and
    // hide the free function.
    out["frame"] = velka::toJson(frame);
    return out;
}

Json MuxClose::toJson() const {
    Json out = frameOfKind("mux-close");
    out["ch"] = ch;
    return out;
}

Json toJson(const TunnelFrame& frame) {
    return std::visit([](const auto& f) { return f.toJson(); }, frame);
}

std::string encodeTunnel(const TunnelFrame& frame) { return dumpCompact(toJson(frame)); }

std::optional<TunnelFrame> decodeTunnel(std::string_view text) {
    auto json = tryParseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    const Json* t = field(*json, "t");
    if (!t || !t->is_string()) return std::nullopt;
    // Refers into json, so json must outlive the comparisons below.
    const auto& k = t->get_ref<const std::string&>();

    if (k == "tunnel-hello")
        return TunnelHello{.token = strictText(*json, "token"), .board = strictText(*json, "board")};
    if (k == "tunnel-welcome") return TunnelWelcome{};
    if (k == "mux-open") {
        auto ch = channelOf(*json);
        if (!ch) return std::nullopt;
        return MuxOpen{.ch = *ch, .from = strictText(*json, "from")};
    }
    if (k == "mux") {
        auto ch = channelOf(*json);
        const Json* inner = field(*json, "frame");
        if (!ch || !inner || !inner->is_object()) return std::nullopt;
        auto frame = decodeJson(*inner);
        if (!frame) return std::nullopt;
        return Mux{.ch = *ch, .frame = std::move(*frame)};
    }
    if (k == "mux-close") {
        auto ch = channelOf(*json);
        if (!ch) return std::nullopt;
        return MuxClose{.ch = *ch};
    }
    return std::nullopt;
}

}  // namespace velka
