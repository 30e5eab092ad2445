/*
 * Reads and writes chat messages and conversation summaries as JSON. A message's reader sends each
 * known key to its own field and gathers the rest in `extra`; the writer puts `extra` back first
 * and the fields after it, so unknown keys survive a round trip. Identity and text fields are read
 * strictly, while the author type, "opens" and the link fall back to a default or to none when
 * they are malformed.
 */
#include "protocol/chat_message.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"

#include <array>

namespace velka {

namespace {

// The order must match the enumerators of `MessageAuthorType`, because `nameOf` uses the enum
// value as the index.
constexpr std::array<std::string_view, 3> kAuthorTypeNames = {"user", "bot", "system"};
// Used in both directions: `nameOf` indexes it by enum value and `knownKind` casts a matching
// index back, so "role" at index 2 must stay `OpensKind::role`.
constexpr std::array<std::string_view, 4> kOpensKindNames = {"task", "bot", "role", "plugin"};

// The keys that have a field of their own in `ChatMessage`. A key added to the reader and writer
// belongs here too, or it would be kept a second time in `extra`. "link" is not among them, which
// is why `link()` looks for it in `extra`.
bool isKnownMessageKey(std::string_view key) {
    static constexpr std::array<std::string_view, 10> keys = {"id",   "at",       "author", "authorType", "botId",
                                                              "text", "mentions", "action", "opens",      "asking"};
    for (auto known : keys)
        if (known == key) return true;
    return false;
}

// Never throws, unlike the strict text readers: a missing, unknown or non-text author type counts
// as a user.
MessageAuthorType authorTypeOf(const Json& value) {
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (name == "bot") return MessageAuthorType::bot;
        if (name == "system") return MessageAuthorType::system;
    }
    return MessageAuthorType::user;
}

// A text field of "opens": absent or null is "", another type none.
std::optional<std::string> opensText(const Json& json, std::string_view key) {
    const Json& value = valueAt(json, key);
    if (value.is_null()) return std::string();
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace

std::string_view nameOf(MessageAuthorType value) { return kAuthorTypeNames[static_cast<std::size_t>(value)]; }

std::string_view nameOf(OpensKind kind) { return kOpensKindNames[static_cast<std::size_t>(kind)]; }

// Missing and mistyped parts differ: {"kind":"task"} gives the kind "task" with an empty id, while
// {"kind":"task","id":5} gives none.
std::optional<Opens> Opens::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto kind = opensText(json, "kind");
    auto id = opensText(json, "id");
    if (!kind || !id) return std::nullopt;
    return Opens{std::move(*kind), std::move(*id)};
}

Json Opens::toJson() const { return Json{{"kind", kind}, {"id", id}}; }

// Compares exactly, case included, and turns the index of the match into the enumerator.
std::optional<OpensKind> Opens::knownKind() const {
    for (std::size_t i = 0; i < kOpensKindNames.size(); ++i)
        if (kOpensKindNames[i] == kind) return static_cast<OpensKind>(i);
    return std::nullopt;
}

std::string Opens::key() const { return kind + ":" + id; }

Asking Asking::fromJson(const Json& json) {
    return Asking{strictText(json, "id"), strictText(json, "name"), strictText(json, "platform")};
}

Json Asking::toJson() const { return Json{{"id", id}, {"name", name}, {"platform", platform}}; }

std::optional<ChatLink> ChatLink::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json& url = valueAt(json, "url");
    if (!url.is_string()) return std::nullopt;
    // The trimmed address is both what gets checked and what is stored, so surrounding blanks
    // never reach `url`.
    const std::string trimmed = trimJs(url.get_ref<const std::string&>());
    const auto uri = parseUri(trimmed);
    if (!uri || (uri->scheme != "http" && uri->scheme != "https") || !uri->hasAuthority || uri->host.empty())
        return std::nullopt;
    const Json& label = valueAt(json, "label");
    // A label that is not text is treated like a blank one, so it falls back to the host and does
    // not cost the message its link.
    std::string shown = label.is_string() ? trimJs(label.get_ref<const std::string&>()) : "";
    if (shown.empty()) shown = uri->host;
    return ChatLink{std::move(shown), trimmed};
}

Json ChatLink::toJson() const { return Json{{"label", label}, {"url", url}}; }

// Parsed from `extra` on every call and not stored, so it follows later changes to `extra`.
std::optional<ChatLink> ChatMessage::link() const { return ChatLink::fromJson(valueAt(extra, "link")); }

ChatMessage ChatMessage::fromJson(const Json& json) {
    ChatMessage message;
    message.id = strictText(json, "id");
    message.at = strictText(json, "at");
    message.author = strictText(json, "author");
    message.authorType = authorTypeOf(valueAt(json, "authorType"));
    message.botId = strictOptText(json, "botId");
    message.text = strictText(json, "text");
    if (const Json* mentions = strictList(json, "mentions")) message.mentions = textsOf(*mentions);
    message.action = strictOptText(json, "action");
    message.opens = Opens::fromJson(valueAt(json, "opens"));
    // An "asking" that is not an object is skipped silently; inside an object, a mistyped field
    // still throws.
    if (const Json& asking = valueAt(json, "asking"); asking.is_object()) message.asking = Asking::fromJson(asking);
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            if (!isKnownMessageKey(key)) message.extra[key] = value;
        }
    }
    return message;
}

Json ChatMessage::toJson() const {
    Json json = Json::object();
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            // `extra` is public and may have been given a known key. Without this check a stray
            // "action", "opens" or "asking" would be written even when its own field is not set.
            if (!isKnownMessageKey(key)) json[key] = value;
        }
    }
    json["id"] = id;
    json["at"] = at;
    json["author"] = author;
    json["authorType"] = nameOf(authorType);
    json["botId"] = textOrNull(botId);
    json["text"] = text;
    json["mentions"] = toJsonList(mentions);
    if (action) json["action"] = *action;
    if (opens) json["opens"] = opens->toJson();
    if (asking) json["asking"] = asking->toJson();
    return json;
}

ChatMessage ChatMessage::copyWith(std::string newText) const {
    ChatMessage copy = *this;
    copy.text = std::move(newText);
    return copy;
}

SessionSummary SessionSummary::fromJson(const Json& json) {
    SessionSummary summary;
    summary.id = textOr(json, "id");
    summary.name = textOr(json, "name");
    summary.startedAt = textOr(json, "startedAt");
    summary.updatedAt = textOr(json, "updatedAt");
    // A count of 3.7 reads as 3, and a value that is not a number as 0.
    summary.messages = jsonTruncated(valueAt(json, "messages")).value_or(0);
    summary.current = isTrue(json, "current");
    return summary;
}

Json SessionSummary::toJson() const {
    return Json{{"id", id},           {"name", name},         {"startedAt", startedAt},
                {"updatedAt", updatedAt}, {"messages", messages}, {"current", current}};
}

}  // namespace velka
