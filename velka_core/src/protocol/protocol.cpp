/*
 * Translates between the typed frames and their JSON text. Going out, `encode` picks the writer of
 * the frame held in the variant, and each writer starts from an object that already carries its
 * kind. Coming in, `decode` parses the text and `decodeJson` chooses the frame by "t". Bad input
 * ends in one of two ways: none for something that is not a usable frame, or a TypeError for
 * certain fields of the wrong type, so callers have to handle both.
 */
#include "protocol/protocol.hpp"

#include "base/numbers.hpp"

namespace velka {

namespace {

// A number's integer part (cut toward zero, clamped) when the value is a number.
std::optional<std::int64_t> wholeIfNumber(const Json& object, std::string_view key) {
    // Here a value of the wrong type looks the same as a missing one: 7.9 gives 7, while "7" as
    // text gives none. The caller decides whether that rejects the frame, as for "id", or just
    // leaves the field unset, as for "since".
    const Json* v = field(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return jsonTruncated(*v);
}

// Absent or null gives the default; a value that is not a number is a malformed frame.
std::int64_t strictWhole(const Json& object, std::string_view key, std::int64_t fallback) {
    const Json* v = field(object, key);
    if (!v) return fallback;
    if (!v->is_number())
        throw TypeError("\"" + std::string(key) + "\" should be a number, not " + jsonTypeName(*v));
    return jsonTruncated(*v).value_or(fallback);
}

// Any value, null when absent.
Json anyValue(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

}  // namespace

// Sets "t" before the caller adds its own keys, which puts the kind first in the fixed key order.
Json frameOfKind(std::string_view t) {
    Json out = Json::object();
    out["t"] = t;
    return out;
}

Hello Hello::fromJson(const Json& json) {
    return Hello{
        .machineId = strictText(json, "machineId"),
        .name = strictText(json, "name"),
        .platform = strictText(json, "platform"),
        .token = strictText(json, "token"),
    };
}

Json Hello::toJson() const {
    Json out = Json::object();
    out["machineId"] = machineId;
    out["name"] = name;
    out["platform"] = platform;
    out["token"] = token;
    return out;
}

Json HelloFrame::toJson() const {
    Json out = frameOfKind("hello");
    out["client"] = client.toJson();
    return out;
}

Json ReqFrame::toJson() const {
    Json out = frameOfKind("req");
    out["id"] = id;
    out["op"] = op;
    // `args` can be assigned any JSON value, so one that is not a list is replaced by an empty
    // list to keep the promise that "args" is always a list.
    out["args"] = args.is_array() ? args : Json::array();
    return out;
}

Json SubFrame::toJson() const {
    Json out = frameOfKind("sub");
    out["topics"] = toJsonList(topics);
    if (since) out["since"] = *since;
    return out;
}

Json UnsubFrame::toJson() const {
    Json out = frameOfKind("unsub");
    out["topics"] = toJsonList(topics);
    return out;
}

Json PingFrame::toJson() const { return frameOfKind("ping"); }

Json WelcomeFrame::toJson() const {
    Json out = frameOfKind("welcome");
    out["board"] = board;
    out["seq"] = seq;
    out["operations"] = toJsonList(operations);
    return out;
}

Json WaitingFrame::toJson() const {
    Json out = frameOfKind("waiting");
    out["board"] = board;
    return out;
}

Json ResFrame::toJson() const {
    Json out = frameOfKind("res");
    out["id"] = id;
    out["ok"] = ok;
    // Just one of the two keys is written. A `value` left in a failed answer, or an `error` left
    // in a successful one, is not sent.
    if (ok) out["value"] = value;
    else out["error"] = error;
    return out;
}

Json EvFrame::toJson() const {
    Json out = frameOfKind("ev");
    out["topic"] = topic;
    out["seq"] = seq;
    out["at"] = at;
    out["payload"] = payload;
    return out;
}

Json PongFrame::toJson() const { return frameOfKind("pong"); }

Json ErrorFrame::toJson() const {
    Json out = frameOfKind("error");
    out["error"] = error;
    return out;
}

Json toJson(const Frame& frame) {
    // Resolved at compile time for each alternative, so a kind added to `Frame` must have its own
    // `toJson` before this builds.
    return std::visit([](const auto& f) { return f.toJson(); }, frame);
}

std::string encode(const Frame& frame) { return dumpCompact(toJson(frame)); }

// Text that does not parse gives none, but a TypeError thrown by `decodeJson` passes through to
// the caller.
std::optional<Frame> decode(std::string_view text) {
    auto json = tryParseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    return decodeJson(*json);
}

std::optional<Frame> decodeJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json* t = field(json, "t");
    if (!t || !t->is_string()) return std::nullopt;
    // Refers to the text inside `json` without copying it, and is valid while `json` is.
    const auto& k = t->get_ref<const std::string&>();

    if (k == "hello") {
        const Json* client = field(json, "client");
        // A hello without a usable "client" is still accepted, with all four fields empty.
        return HelloFrame{Hello::fromJson(client && client->is_object() ? *client : Json::object())};
    }
    if (k == "req") {
        auto id = wholeIfNumber(json, "id");
        const Json* op = field(json, "op");
        // Tests whether an id is present, not its value, so 0 is a valid id. Without a number to
        // answer under or a text naming the operation, the request is dropped.
        if (!id || !op || !op->is_string()) return std::nullopt;
        return ReqFrame{.id = *id, .op = op->get<std::string>(), .args = listOr(json, "args")};
    }
    if (k == "sub")
        return SubFrame{.topics = textsOf(listOr(json, "topics")), .since = wholeIfNumber(json, "since")};
    if (k == "unsub") return UnsubFrame{.topics = textsOf(listOr(json, "topics"))};
    if (k == "ping") return PingFrame{};
    if (k == "welcome")
        return WelcomeFrame{.board = strictText(json, "board"),
                            .seq = strictWhole(json, "seq", 0),
                            .operations = textsOf(listOr(json, "operations"))};
    if (k == "waiting") return WaitingFrame{.board = strictText(json, "board")};
    if (k == "res") {
        auto id = wholeIfNumber(json, "id");
        // An answer without a numeric id cannot be matched to its request, so it is no frame at
        // all, even when "ok" is true.
        if (!id) return std::nullopt;
        // Only the JSON value true means success; "true" as text or 1 is a failure.
        const Json* ok = field(json, "ok");
        // A missing "ok" counts as failure too, and the error then reads "failed" unless the frame
        // brings its own text. A success without "value" carries null.
        if (ok && ok->is_boolean() && ok->get<bool>())
            return ResFrame{.ok = true, .id = *id, .value = anyValue(json, "value")};
        return ResFrame{.ok = false, .id = *id, .error = strictText(json, "error", "failed")};
    }
    // Unlike a request's id, nothing is required here: a missing topic reads as empty text and a
    // missing number as 0.
    if (k == "ev")
        return EvFrame{.topic = strictText(json, "topic"),
                       .seq = strictWhole(json, "seq", 0),
                       .at = strictText(json, "at"),
                       .payload = anyValue(json, "payload")};
    if (k == "pong") return PongFrame{};
    if (k == "error") return ErrorFrame{.error = strictText(json, "error", "error")};
    // An unknown kind gives none and does not throw, so it is treated like any other text that is
    // not a frame.
    return std::nullopt;
}

}  // namespace velka
