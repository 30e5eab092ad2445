#include "state/chat_state.hpp"

#include "base/base36.hpp"
#include "base/numbers.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"

#include <atomic>

namespace velka::app {

namespace {

constexpr std::string_view kAuthorNames[] = {"user", "bot", "system"};
constexpr std::string_view kOpensNames[] = {"task", "bot", "role", "plugin"};

std::optional<OpensKind> opensKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kOpensNames); ++i)
        if (kOpensNames[i] == name) return static_cast<OpensKind>(i);
    return std::nullopt;
}

ChatAuthor chatAuthorFromName(const Json& value) {
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (name == "bot") return ChatAuthor::bot;
        if (name == "system") return ChatAuthor::system;
    }
    return ChatAuthor::user;
}

// The process-wide part of message ids: two messages made in one millisecond still differ.
std::atomic<std::int64_t> messageCounter{0};

}  // namespace

std::string_view nameOf(ChatAuthor author) { return kAuthorNames[static_cast<int>(author)]; }

std::string_view nameOf(OpensKind kind) { return kOpensNames[static_cast<int>(kind)]; }

std::optional<Opens> Opens::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json& kind = valueAt(json, "kind");
    const Json& id = valueAt(json, "id");
    if (!kind.is_string() || !id.is_string()) return std::nullopt;
    const auto known = opensKindFromName(kind.get_ref<const std::string&>());
    if (!known) return std::nullopt;
    return Opens{*known, id.get<std::string>()};
}

Json Opens::toJson() const { return Json{{"kind", nameOf(kind)}, {"id", id}}; }

std::string Opens::key() const { return std::string(nameOf(kind)) + ":" + id; }

AtTheDoor AtTheDoor::fromJson(const Json& json) {
    return AtTheDoor{strictText(json, "id"), strictText(json, "name"), strictText(json, "platform")};
}

Json AtTheDoor::toJson() const { return Json{{"id", id}, {"name", name}, {"platform", platform}}; }

std::optional<ChatLink> ChatLink::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json& url = valueAt(json, "url");
    if (!url.is_string()) return std::nullopt;
    const std::string trimmed = trimJs(url.get_ref<const std::string&>());
    const auto uri = parseUri(trimmed);
    if (!uri || (uri->scheme != "http" && uri->scheme != "https") || !uri->hasAuthority || uri->host.empty())
        return std::nullopt;
    const Json& label = valueAt(json, "label");
    std::string shown = label.is_string() ? trimJs(label.get_ref<const std::string&>()) : "";
    if (shown.empty()) shown = uri->host;
    return ChatLink{std::move(shown), trimmed};
}

Json ChatLink::toJson() const { return Json{{"label", label}, {"url", url}}; }

ChatMessage ChatMessage::fromJson(const Json& json) {
    ChatMessage message;
    message.id = strictText(json, "id");
    message.at = strictText(json, "at");
    message.author = strictText(json, "author");
    message.authorType = chatAuthorFromName(valueAt(json, "authorType"));
    message.botId = strictOptText(json, "botId");
    message.text = strictText(json, "text");
    if (const Json* mentions = strictList(json, "mentions")) message.mentions = textsOf(*mentions);
    message.action = strictOptText(json, "action");
    message.opens = Opens::fromJson(valueAt(json, "opens"));
    if (const Json& asking = valueAt(json, "asking"); asking.is_object()) message.asking = AtTheDoor::fromJson(asking);
    message.link = ChatLink::fromJson(valueAt(json, "link"));
    return message;
}

Json ChatMessage::toJson() const {
    Json json{{"id", id},
              {"at", at},
              {"author", author},
              {"authorType", nameOf(authorType)},
              {"botId", textOrNull(botId)},
              {"text", text},
              {"mentions", toJsonList(mentions)}};
    if (action) json["action"] = *action;
    if (opens) json["opens"] = opens->toJson();
    if (asking) json["asking"] = asking->toJson();
    if (link) json["link"] = link->toJson();
    return json;
}

ChatMessage ChatMessage::copyWith(std::string newText) const {
    ChatMessage copy = *this;
    copy.text = std::move(newText);
    return copy;
}

SessionSummary SessionSummary::fromJson(const Json& json) {
    SessionSummary session;
    session.id = textOr(json, "id");
    session.name = textOr(json, "name");
    session.updatedAt = textOr(json, "updatedAt");
    session.messages = jsonTruncated(valueAt(json, "messages")).value_or(0);
    session.current = isTrue(json, "current");
    return session;
}

Json SessionSummary::toJson() const {
    return Json{{"id", id}, {"name", name}, {"updatedAt", updatedAt}, {"messages", messages}, {"current", current}};
}

ChatState ChatState::copyWith(const ChatStateChanges& changes) const {
    ChatState copy = *this;
    if (changes.loaded) copy.loaded = *changes.loaded;
    if (changes.messages) copy.messages = *changes.messages;
    if (changes.session) copy.session = *changes.session;
    return copy;
}

std::string newMessageId(std::int64_t nowMillis) {
    const std::int64_t count = ++messageCounter;
    return "m" + base36(nowMillis) + base36(count);
}

std::vector<std::string> secretsToRedact(const std::vector<std::string>& secrets) {
    std::vector<std::string> kept;
    for (const auto& secret : secrets) {
        std::string trimmed = trimJs(secret);
        if (utf16Length(trimmed) >= kShortestHidden) kept.push_back(std::move(trimmed));
    }
    return kept;
}

std::vector<ChatMessage> redactedMessages(const std::vector<ChatMessage>& messages,
                                          const std::vector<std::string>& kept) {
    std::vector<ChatMessage> out;
    out.reserve(messages.size());
    for (const auto& message : messages) {
        std::string hidden = redactValues(message.text, kept);
        out.push_back(hidden == message.text ? message : message.copyWith(std::move(hidden)));
    }
    return out;
}

}  // namespace velka::app
