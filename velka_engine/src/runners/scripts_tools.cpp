/*
 * Gathers what scripts need from outside themselves: secret values from the vault and settings
 * from the plugins that fill their roles. Scripts are loaded from disk after the store is made
 * ready, then each manifest's variables and plugin roles are resolved into one key-to-value map
 * per script. A separate path walks the same manifests to describe the secrets, reporting whether
 * each is set but not its value. Nothing is cached here, so each call reads the current scripts,
 * plugins and vault.
 */
#include "runners/scripts_tools.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "scripts/scripts_exec.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"
#include "templates/templates.hpp"
#include "store/board_store.hpp"

#include <algorithm>

namespace velka {

namespace {

// The reference's second "."-separated part, or empty text when it has fewer than two.
std::string groupOf(std::string_view ref) {
    // For "script.mail.token" the dots are at 6 and 11, so 11 - 6 - 1 = 4 characters are taken,
    // "mail". Without a second dot the rest of the text is taken.
    const std::size_t first = ref.find('.');
    if (first == std::string_view::npos) return "";
    const std::size_t second = ref.find('.', first + 1);
    return std::string(ref.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

// The first character of a UTF-8 text upper-cased, the rest as it is.
std::string capitalised(const std::string& text) {
    if (text.empty()) return text;
    // The lead byte tells how many bytes the first character takes, so it is upper-cased whole:
    // "é" starts with 0xC3 and takes 2.
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    // A text cut off inside its first character must not make substr start past the end, which
    // would throw.
    length = std::min(length, text.size());
    return upperUnicode(text.substr(0, length)) + text.substr(length);
}

}  // namespace

Json ScriptSecret::toJson() const {
    // Starting from an array keeps an unused secret's "usedBy" as [] rather than null.
    Json used = Json::array();
    for (const auto& name : usedBy) used.push_back(name);
    return Json{{"ref", ref}, {"label", label}, {"hint", hint}, {"help", help},
                {"group", group}, {"usedBy", used},  {"set", set}};
}

// Makes a fallback label from a variable name: "SMTP_USER__NAME" becomes "Smtp user name", as the
// empty part between doubled underscores is dropped.
std::string _readable(std::string_view variable) {
    const std::string lower = lowerUnicode(variable);
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= lower.size()) {
        std::size_t end = lower.find('_', at);
        if (end == std::string::npos) end = lower.size();
        if (end > at) parts.push_back(lower.substr(at, end - at));
        // At the last part `end` is the size, so this steps past it and ends the loop; an empty
        // name passes through once and adds nothing.
        at = end + 1;
    }
    return capitalised(joinText(parts, " "));
}

std::vector<Script> listScripts(const runners::RunnerParts& parts) {
    persistence::ready(parts.store);
    return loadScripts(layout::scriptsRoot(parts.store.dataRoot()));
}

std::vector<PluginKind> pluginKinds(const runners::RunnerParts& parts) {
    const auto templates = loadTemplates(parts.store.dataRoot());
    std::vector<PluginKind> kinds;
    for (const auto& plugin : board_api::loadPlugins(parts.store)) {
        PluginKind kind{.id = plugin.id, .kind = std::nullopt};
        for (const auto& form : templates) {
            // The "_" keeps the prefix "mail" from claiming "mailer_2" while it still matches
            // "mail_2". The first matching template wins, and a plugin that matches none stays in
            // the list without a kind.
            if (plugin.id.starts_with(form.prefix + "_")) {
                kind.kind = form.id;
                break;
            }
        }
        kinds.push_back(std::move(kind));
    }
    return kinds;
}

std::vector<std::pair<std::string, ScriptSecretMap>> scriptSecrets(const runners::RunnerParts& parts, const std::vector<Script>& scripts) {
    persistence::ready(parts.store);
    // Workflows and plugin kinds are loaded once, so all the scripts are resolved against the same
    // lists. The result has one entry per script, in the order given, even if its map is empty.
    const auto workflows = loadWorkflows(parts.store.dataRoot());
    const auto kinds = pluginKinds(parts);
    std::vector<std::pair<std::string, ScriptSecretMap>> out;
    for (const auto& script : scripts) {
        ScriptSecretMap map;
        for (const auto& [variable, ref] : script.env) {
            // A manifest edited by hand may name another kind of secret: it is never handed on.
            if (!isScriptSecretRef(ref)) {
                warn("[scripts] " + logSafe(script.id) + ": " + logSafe(variable) + " names the secret " + logSafe(ref) +
                     ", which is not a script's, so it was left out");
                continue;
            }
            // A secret with no stored value simply leaves its variable out; only plugin roles get
            // a marker when missing.
            if (auto value = parts.store.vault().get(ref)) map[variable] = *value;
        }
        for (const auto& [role, wanted] : script.plugins) {
            const PluginResolution found = resolvePlugin(script.id, role, wanted, workflows, kinds);
            if (!found.plugin) {
                // The reason travels in the map under the role's name, and the script's other
                // roles are still resolved.
                map["__MISSING__" + role] = found.problem.value_or("no plugin");
                continue;
            }
            // Role "mail" with setting "HOST" gives the key "mail__HOST", so two roles can share
            // setting names. Roles come after the variables, so an equal key takes the plugin's
            // value.
            for (const auto& [setting, value] : board_api::revealPluginEnv(parts.store, *found.plugin))
                map[role + "__" + setting] = value;
        }
        out.emplace_back(script.id, std::move(map));
    }
    return out;
}

// The result carries the secret values themselves, keyed by script id and then by variable or role
// setting. If an id occurs twice, the later entry replaces the earlier.
Json scriptSecretsJson(const runners::RunnerParts& parts, const std::vector<Script>& scripts) {
    Json out = Json::object();
    for (const auto& [id, map] : velka::scriptSecrets(parts, scripts)) {
        Json entry = Json::object();
        for (const auto& [key, value] : map) entry[key] = value;
        out[id] = std::move(entry);
    }
    return out;
}

std::vector<ScriptSecret> scriptSecretList(const runners::RunnerParts& parts) {
    std::vector<ScriptSecret> secrets;
    for (const auto& script : listScripts(parts)) {
        for (const auto& [variable, ref] : script.env) {
            if (!ref.starts_with("script.")) continue;
            // Secrets are merged by reference: the first script that names one decides its label,
            // hint and help, and later scripts only add themselves to `usedBy`.
            auto known = std::find_if(secrets.begin(), secrets.end(), [&](const ScriptSecret& s) { return s.ref == ref; });
            if (known == secrets.end()) {
                ScriptSecret secret{.ref = ref, .group = groupOf(ref)};
                const auto labelled = std::find_if(script.secrets.begin(), script.secrets.end(),
                                                   [&](const auto& entry) { return entry.first == variable; });
                if (labelled != script.secrets.end()) {
                    secret.label = labelled->second.label;
                    secret.hint = labelled->second.hint.value_or("");
                    secret.help = labelled->second.help.value_or("");
                } else {
                    secret.label = _readable(variable);
                }
                secret.set = parts.store.vault().get(ref).has_value();
                secrets.push_back(std::move(secret));
                // push_back may move the elements and invalidates the end iterator held in
                // `known`, so it is taken again.
                known = secrets.end() - 1;
            }
            // A script that uses the same secret under two variables is listed once.
            if (std::find(known->usedBy.begin(), known->usedBy.end(), script.name) == known->usedBy.end())
                known->usedBy.push_back(script.name);
        }
    }
    // By character codes: std::string compares bytes, and UTF-8 keeps the order of code points.
    std::stable_sort(secrets.begin(), secrets.end(), [](const ScriptSecret& a, const ScriptSecret& b) {
        // References without a second part have an empty group and come first; equal group and
        // label keep the order in which they were found.
        if (a.group != b.group) return a.group < b.group;
        return a.label < b.label;
    });
    return secrets;
}

// Returns each accepted reference once, in order of first appearance, whether or not the vault has
// a value for it.
std::vector<std::string> scriptRefs(const runners::RunnerParts& parts) {
    std::vector<std::string> refs;
    for (const auto& script : listScripts(parts))
        for (const auto& [variable, ref] : script.env)
            if (isScriptSecretRef(ref) && std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
    return refs;
}

// Copies the scripts not marked `browser`, keeping their order.
std::vector<Script> shimScripts(const std::vector<Script>& scripts) {
    std::vector<Script> out;
    for (const auto& script : scripts)
        if (!script.browser) out.push_back(script);
    return out;
}

}  // namespace velka
