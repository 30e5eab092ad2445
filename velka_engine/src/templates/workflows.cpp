/*
 * Reads workflow folders from disk into Workflow values, writes them back, and picks the board
 * plug-in that fills a script's role. Reading is lenient: fromJson swaps a default in for a key it
 * cannot use, and loadWorkflows leaves out a folder whose reading throws. Saving is strict: the id
 * must pass workflowFolder before the disk is touched. resolvePlugin opens no files; it works on
 * the lists its caller passes, and their order decides which workflow counts.
 */
#include "templates/workflows.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "formats/script_format.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velka {

namespace fs = std::filesystem;

namespace {

// The result refers either to the argument or to the shared empty object, so the argument must
// outlive it.
const Json& asObject(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

// A whole number is taken as it is, a fraction cut, a text trimmed and read as a whole
// number; anything else, and 0, is version 1.
std::int64_t readVersion(const Json& object) {
    const Json* value = field(object, "version");
    std::optional<std::int64_t> version;
    if (value && value->is_number()) version = jsonTruncated(*value);
    else if (value && value->is_string()) version = wholeFromText(value->get<std::string>());
    // Zero is tested after the cut: 2.9 gives 2, while 0.5 is cut to 0 and so gives 1. Negative
    // numbers pass through.
    return version && *version != 0 ? *version : 1;
}

std::vector<std::pair<std::string, PluginNeed>> readPluginNeeds(const Json& needs) {
    std::vector<std::pair<std::string, PluginNeed>> out;
    const Json& plugins = objectOr(needs, "plugins");
    for (const auto& entry : plugins.items()) {
        if (!isPluginRole(entry.key())) continue;
        // An entry that is not an object reads as an empty one and is then dropped for lacking a
        // kind.
        const Json& need = asObject(entry.value());
        auto kind = optText(need, "kind");
        if (!kind) continue;
        std::string label = optText(need, "label").value_or(*kind);
        out.emplace_back(entry.key(), PluginNeed{.kind = *kind, .label = std::move(label)});
    }
    return out;
}

// Dropping empty ids here keeps the rule that a binding read from a file names a plug-in.
std::vector<std::pair<std::string, std::string>> readBindings(const Json& object) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : objectOr(object, "bindings").items()) {
        if (!entry.value().is_string()) continue;
        std::string plugin = entry.value().get<std::string>();
        if (!plugin.empty()) out.emplace_back(entry.key(), std::move(plugin));
    }
    return out;
}

// A workflow's folder is one name inside "workflows": an id that would name another place
// is refused before anything is made.
std::string workflowFolder(const std::string& dataFolder, const std::string& id) {
    const std::string root = (fs::path(dataFolder) / "workflows").string();
    // Both separators are refused on every platform, so "a\b" is no id even where a backslash is
    // an ordinary character.
    const bool oneName = !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
                         id.find('\\') == std::string::npos && id.find('\0') == std::string::npos;
    if (!oneName) throw FileError("the workflow id \"" + id + "\" cannot name a folder");
    const std::string folder = (fs::path(root) / id).string();
    // The name check cannot see how the path joins: on Windows an id such as "D:" holds no
    // separator, yet joining it can replace the root instead of extending it.
    if (!layout::isInside(root, folder)) throw FileError("the workflow folder " + folder + " leads outside " + root);
    return folder;
}

}  // namespace

Workflow Workflow::fromJson(std::string_view id, const Json& value) {
    const Json& json = asObject(value);
    Workflow w;
    w.version = readVersion(json);
    w.id = std::string(id);
    // The id has to be set before this line, since a missing name falls back to it.
    w.name = optText(json, "name").value_or(w.id);
    w.description = optText(json, "description").value_or("");
    w.scripts = textsOf(listOr(json, "scripts"));
    w.recordings = textsOf(listOr(json, "recordings"));
    w.skills = textsOf(listOr(json, "skills"));
    w.bots = textsOf(listOr(json, "bots"));
    w.tasks = textsOf(listOr(json, "tasks"));
    w.watchers = textsOf(listOr(json, "watchers"));
    const Json& needs = objectOr(json, "needs");
    w.needs.plugins = readPluginNeeds(needs);
    w.needs.secrets = textsOf(listOr(needs, "secrets"));
    w.bindings = readBindings(json);
    return w;
}

Json Workflow::toJson() const {
    // Roles become object keys, so a role listed twice is written once, with its later value.
    Json plugins = Json::object();
    for (const auto& [role, need] : needs.plugins) plugins[role] = Json{{"kind", need.kind}, {"label", need.label}};
    Json bound = Json::object();
    for (const auto& [role, plugin] : bindings) bound[role] = plugin;
    return Json{
        {"version", version},
        {"name", name},
        {"description", description},
        {"scripts", toJsonList(scripts)},
        {"recordings", toJsonList(recordings)},
        {"skills", toJsonList(skills)},
        {"bots", toJsonList(bots)},
        {"tasks", toJsonList(tasks)},
        {"watchers", toJsonList(watchers)},
        {"needs", Json{{"plugins", std::move(plugins)}, {"secrets", toJsonList(needs.secrets)}}},
        {"bindings", std::move(bound)},
        {"id", id},
    };
}

// The new list replaces the old one whole; nothing is merged or filtered, so an empty plug-in id
// is kept.
Workflow Workflow::copyWith(std::vector<std::pair<std::string, std::string>> newBindings) const {
    Workflow w = *this;
    w.bindings = std::move(newBindings);
    return w;
}

std::optional<std::string> Workflow::bindingOf(std::string_view role) const {
    for (const auto& [bound, plugin] : bindings)
        if (bound == role) return plugin;
    return std::nullopt;
}

std::vector<Workflow> loadWorkflows(const std::string& dataFolder) {
    const fs::path root = fs::path(dataFolder) / "workflows";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // A missing folder, or an error partway through the listing, gives no workflows rather than
    // some of them.
    if (ec) return {};
    // Directory order is unspecified, and resolvePlugin takes the first match, so the order is
    // fixed here. It goes by UTF-16 units, not bytes: U+1F600 (first unit D83D) comes before
    // U+FF21, though its UTF-8 bytes would put it after.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return toUtf16(a) < toUtf16(b); });
    std::vector<Workflow> out;
    for (const std::string& name : names) {
        if (name.empty() || name.front() == '.' || name.find(".removed") != std::string::npos) continue;
        try {
            out.push_back(Workflow::fromJson(name, readJson((root / name / "workflow.json").string())));
        } catch (const std::exception&) {
            // A missing or unreadable file, or one that is not JSON, leaves this one out.
        }
    }
    return out;
}

void saveWorkflow(const std::string& dataFolder, const Workflow& workflow) {
    const std::string folder = workflowFolder(dataFolder, workflow.id);
    layout::ensureDirectory(folder);
    writeJson((fs::path(folder) / "workflow.json").string(), workflow.toJson());
}

PluginResolution resolvePlugin(std::string_view scriptId, std::string_view role, std::string_view wanted,
                               const std::vector<Workflow>& workflows, const std::vector<PluginKind>& pluginKinds) {
    const auto onBoard = [&](std::string_view id) {
        return std::any_of(pluginKinds.begin(), pluginKinds.end(), [&](const PluginKind& p) { return p.id == id; });
    };
    // An exact id wins over any binding, even when the same text is also the kind of other
    // plug-ins.
    if (onBoard(wanted)) return PluginResolution{.plugin = std::string(wanted)};

    const Workflow* workflow = nullptr;
    for (const Workflow& w : workflows) {
        // Only the first workflow holding the script is asked; if it has no binding for the role,
        // later ones are not tried.
        if (std::find(w.scripts.begin(), w.scripts.end(), scriptId) != w.scripts.end()) {
            workflow = &w;
            break;
        }
    }
    const std::string roleText(role);
    if (workflow) {
        if (auto bound = workflow->bindingOf(role); bound && !bound->empty()) {
            if (onBoard(*bound)) return PluginResolution{.plugin = *bound};
            // A binding to a plug-in that has left the board ends the search here, so another
            // plug-in of the wanted kind does not silently take its place.
            return PluginResolution{.problem = "the " + workflow->name + " workflow's " + roleText + " plugin, " + *bound +
                                               ", is not on this board"};
        }
    }

    std::vector<std::string> ofKind;
    for (const PluginKind& p : pluginKinds)
        if (p.kind && *p.kind == wanted) ofKind.push_back(p.id);
    // With one plug-in of the kind there is nothing to choose; with two, the answer is a sentence
    // starting "2" that asks for a choice.
    if (ofKind.size() == 1) return PluginResolution{.plugin = ofKind.front()};

    std::string problem = ofKind.empty()
                              ? "this board has no " + std::string(wanted) + " plugin for " + roleText
                              : std::to_string(ofKind.size()) + " " + std::string(wanted) + " plugins could fill " +
                                    roleText + " and none has been chosen";
    if (workflow) problem += " — choose one for " + roleText + " under Settings → Workflows → " + workflow->name;
    return PluginResolution{.problem = std::move(problem)};
}

}  // namespace velka
