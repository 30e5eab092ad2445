/*
 * Converts skills and plug-ins to and from JSON, and resolves avatars and role ids to robot
 * images. Texts are read through strict helpers, so a wrongly typed one throws out of fromJson and
 * the caller gets no half-filled object. An avatar passes through botImageId, which reduces it to
 * an id in the botImages list, before botImage fetches the entry.
 */
#include "model/bots.hpp"

#include <array>
#include <utility>

namespace velka {

// ---- skill ----

Skill Skill::fromJson(const Json& json) {
    Skill skill;
    skill.id = strictText(json, "id");
    skill.name = strictText(json, "name");
    skill.description = strictText(json, "description");
    if (const Json* when = field(json, "when")) {
        if (!when->is_array()) throw TypeError("\"when\" should be a list, not " + jsonTypeName(*when));
        for (const Json& phrase : *when) {
            if (!phrase.is_string())
                throw TypeError("\"when\" should hold only texts, not " + jsonTypeName(phrase));
            skill.when.push_back(phrase.get<std::string>());
        }
    }
    skill.body = strictText(json, "body");
    return skill;
}

Json Skill::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["description"] = description;
    out["when"] = toJsonList(when);
    out["body"] = body;
    return out;
}

Skill Skill::copyWith(const SkillChanges& changes) const {
    // Starts from a full copy, so the id and each field without a change carry over. A change
    // holding an empty text or list still counts and clears its field.
    Skill next = *this;
    if (changes.name) next.name = *changes.name;
    if (changes.description) next.description = *changes.description;
    if (changes.when) next.when = *changes.when;
    if (changes.body) next.body = *changes.body;
    return next;
}

// ---- plug-in ----

std::string_view nameOf(PluginTransport value) {
    switch (value) {
        case PluginTransport::stdio: return "stdio";
        case PluginTransport::http: return "http";
    }
    return "stdio";
}

PluginTransport parsePluginTransport(const Json& value) {
    // The match is case-sensitive: "HTTP", null and numbers all give stdio rather than an error.
    return value.is_string() && value == "http" ? PluginTransport::http : PluginTransport::stdio;
}

Plugin Plugin::fromJson(const Json& json) {
    Plugin plugin;
    plugin.id = strictText(json, "id");
    plugin.name = strictText(json, "name");
    plugin.label = strictOptText(json, "label");
    const Json* transport = field(json, "transport");
    plugin.transport = transport ? parsePluginTransport(*transport) : PluginTransport::stdio;
    plugin.command = strictText(json, "command");
    plugin.url = strictText(json, "url");
    plugin.envName = strictText(json, "envName");
    plugin.hasEnvValue = isTrue(json, "hasEnvValue");
    plugin.envValue = strictOptText(json, "envValue");
    return plugin;
}

Json Plugin::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    // An unset label leaves its key out, while an unset envValue below is written as null.
    if (label) out["label"] = *label;
    out["transport"] = std::string(nameOf(transport));
    out["command"] = command;
    out["url"] = url;
    out["envName"] = envName;
    out["hasEnvValue"] = hasEnvValue;
    out["envValue"] = envValue ? Json(*envValue) : Json(nullptr);
    return out;
}

// ---- robot images ----

std::string BotImage::portrait() const { return "assets/bots/" + id + "-portrait.webp"; }

const std::vector<BotImage>& botImages() {
    // Order matters: botImageId maps older names by position and botImage falls back to the first
    // entry, so inserting or reordering entries changes the robot that older avatars show.
    static const std::vector<BotImage> images{
        {"cyan", "Cyan"},     {"blue", "Blue"}, {"teal", "Teal"}, {"green", "Green"},
        {"lime", "Lime"},     {"yellow", "Yellow"}, {"orange", "Orange"}, {"red", "Red"},
        {"pink", "Pink"},     {"purple", "Purple"}, {"white", "Silver"},
    };
    return images;
}

std::string botImageId(std::string_view avatar) {
    const auto& images = botImages();
    for (const auto& image : images)
        if (image.id == avatar) return image.id;
    // Avatars of earlier versions name the robot at the same position.
    static constexpr std::array<std::string_view, 10> kOlderNames{"visor", "twin",  "cyclops", "dome",   "grille",
                                                                  "aerial", "boxy", "scout",   "sentry", "spark"};
    // "cyclops" at index 2 gives "teal" and "spark" at index 9 gives "purple". With ten names and
    // eleven images the remainder never wraps; it would keep the index in range if the names
    // outgrew the images.
    for (std::size_t i = 0; i < kOlderNames.size(); ++i)
        if (kOlderNames[i] == avatar) return images[i % images.size()].id;
    return "cyan";
}

BotImage botImage(std::string_view avatar) {
    std::string id = botImageId(avatar);
    for (const auto& image : botImages())
        if (image.id == id) return image;
    // Reached only if "cyan", the fallback of botImageId, were no longer in the list.
    return botImages().front();
}

std::string defaultRobotFor(std::string_view roleId) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRobots{{
        {"chief-of-staff", "cyan"},
        {"developer", "red"},
        {"tester", "yellow"},
        {"script-runner", "green"},
        {"code-deployer", "blue"},
        {"financial-advisor", "purple"},
        {"home-maintenance", "orange"},
        {"chef", "pink"},
        {"gardener", "lime"},
    }};
    // Role ids must match exactly. The robot names repeat ids from botImages, so renaming one
    // there means changing it here too.
    for (const auto& [role, robot] : kRobots)
        if (role == roleId) return std::string(robot);
    return "cyan";
}

}  // namespace velka
