#pragma once
// One chat message, as the board's conversation store keeps it on disk and as the application's
// chat reads it from the board and sends it back: one record and one JSON form for both, so a
// line stored by one reads the same in the other. Beside it, a conversation as lists show it.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

enum class MessageAuthorType { user, bot, system };
std::string_view nameOf(MessageAuthorType value);

// The kinds of thing the application knows how to open.
enum class OpensKind { task, bot, role, plugin };
std::string_view nameOf(OpensKind kind);

// What a message opens in the application. The conversation writes the kinds "task", "bot",
// "role" and "plugin"; a template opens as a plug-in whose id begins with "template:". A kind
// read that is none of these is kept as it came (a later rewrite of the line loses nothing)
// and opens nothing.
struct Opens {
    std::string kind;
    std::string id;

    // An object whose "kind" and "id" are text (absent or null read as ""); none for anything
    // else, so a damaged "opens" costs the message its button and nothing more.
    static std::optional<Opens> fromJson(const Json& json);
    Json toJson() const;
    // The kind when the application can open it; none for another.
    std::optional<OpensKind> knownKind() const;
    // The kind, ":" and the id: its key among the items a message may open.
    std::string key() const;
    bool operator==(const Opens&) const = default;
};

// A machine asking to join the board, carried by a message.
struct Asking {
    std::string id;
    std::string name;
    std::string platform;

    // Absent or null fields read as ""; another JSON type throws TypeError.
    static Asking fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const Asking&) const = default;
};

// A link shown under a message: only http or https with a host.
struct ChatLink {
    std::string label;
    std::string url;

    // None unless "url" is, trimmed, an http or https address with a host; a blank label is
    // the host.
    static std::optional<ChatLink> fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ChatLink&) const = default;
};

struct ChatMessage {
    std::string id;
    // ISO-8601.
    std::string at;
    // The display name of who wrote it.
    std::string author;
    MessageAuthorType authorType = MessageAuthorType::user;
    // The bot that wrote it.
    std::optional<std::string> botId;
    std::string text;
    // Ids of the bots it mentions.
    std::vector<std::string> mentions;
    std::optional<std::string> action;
    std::optional<Opens> opens;
    std::optional<Asking> asking;
    // Every key this reader does not know, with its value, in the object's order; written
    // back first. The link under a message ("link") travels here as it came.
    Json extra = Json::object();

    // The link shown under the message, read from its "link" key; none unless it is a link
    // `ChatLink::fromJson` takes.
    std::optional<ChatLink> link() const;

    // "id", "at", "author", "text": text, absent or null read as "". "authorType": "bot" or
    // "system", anything else reads as user. "botId", "action": text or none. "mentions": a
    // list, of which the texts are kept. "opens" as `Opens` reads it; "asking" read only from
    // an object. A text field of another JSON type, "mentions" that is not a list, or an
    // asking machine with a field that is not text throws TypeError.
    static ChatMessage fromJson(const Json& json);
    // The keys of `extra` first, then "id", "at", "author", "authorType", "botId" (null when
    // none), "text", "mentions", then "action", "opens" and "asking" only when set.
    Json toJson() const;
    // The same message with another text.
    ChatMessage copyWith(std::string newText) const;
    bool operator==(const ChatMessage&) const = default;
};

// A conversation as lists show it.
struct SessionSummary {
    std::string id;
    std::string name;
    std::string startedAt;
    // The "at" of the last message, else `startedAt`.
    std::string updatedAt;
    // How many messages it holds.
    std::int64_t messages = 0;
    bool current = false;

    // Texts of another JSON type read as empty; "messages" a number (a fractional one cut to a
    // whole one), else 0; "current" true only for the JSON value true.
    static SessionSummary fromJson(const Json& json);
    // Every key, in the order of the fields.
    Json toJson() const;
    bool operator==(const SessionSummary&) const = default;
};

}  // namespace velka
