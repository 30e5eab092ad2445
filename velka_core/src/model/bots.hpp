#pragma once
// Skills bots follow, plug-ins as the application sees them, and the eleven robot images
// a bot can wear.

#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// ---- skill ----

struct SkillChanges;

// A written procedure bots follow.
struct Skill {
    // Unique slug id.
    std::string id;
    std::string name;
    // One sentence on what it is for.
    std::string description;
    // Short phrases saying when to use it.
    std::vector<std::string> when;
    // The procedure itself.
    std::string body;

    // Strict: a missing or null key gives "" (or no phrases); a text of another JSON type,
    // a "when" that is not a list, or a phrase that is not a text throws TypeError.
    static Skill fromJson(const Json& json);
    Json toJson() const;
    // `id` is always kept.
    Skill copyWith(const SkillChanges& changes) const;
    bool operator==(const Skill&) const = default;
};

struct SkillChanges {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> when;
    std::optional<std::string> body;
};

// ---- plug-in ----

// `stdio`: a child process spoken to over its standard streams; `http`: reached at an address.
enum class PluginTransport { stdio, http };

std::string_view nameOf(PluginTransport value);
// `http` for exactly the text "http", otherwise `stdio`.
PluginTransport parsePluginTransport(const Json& value);

struct Plugin {
    std::string id;
    // The server's name.
    std::string name;
    std::optional<std::string> label;
    PluginTransport transport = PluginTransport::stdio;
    // The command line that starts a `stdio` server.
    std::string command;
    // The address of an `http` server.
    std::string url;
    // The environment variable that carries its secret.
    std::string envName;
    // Whether the vault holds a value for it.
    bool hasEnvValue = false;
    // A new value on its way to the vault.
    std::optional<std::string> envValue;

    // Strict for texts; "transport" and "hasEnvValue" never fail ("hasEnvValue" is true only
    // for the JSON value true).
    static Plugin fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const Plugin&) const = default;
};

// ---- robot images ----

struct BotImage {
    std::string id;
    std::string label;

    // The picture's asset path, "assets/bots/<id>-portrait.webp".
    std::string portrait() const;
    bool operator==(const BotImage&) const = default;
};

// The eleven robot images, in their fixed order.
const std::vector<BotImage>& botImages();
// Any stored avatar as one of the eleven ids: an id stays, an older image name maps to the
// robot at its position, anything else is "cyan".
std::string botImageId(std::string_view avatar);
BotImage botImage(std::string_view avatar);
// The robot of a built-in role; "cyan" for any other role id.
std::string defaultRobotFor(std::string_view roleId);

}  // namespace velka
