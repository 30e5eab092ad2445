/*
 * Reads plug-in templates from the board's templates folder and works back from an existing
 * plug-in to the answers it was set up with. loadTemplates turns each usable folder into a
 * definition through readTemplate and readIcon, and the lookups by template id or plug-in id go
 * through it. Nothing is kept between calls, so an edited template counts at the next call, and
 * each lookup pays for a full read. A bad form costs only its own template, and forms, icons and
 * code are read only after layout::isInside has accepted their path.
 */
#include "templates/templates.hpp"

#include "base/text.hpp"
#include "platform/crypto.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/board_store.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velka {

namespace fs = std::filesystem;

namespace {

// ---- reading a form leniently: every key of another kind reads as missing ----

// A text trimmed, or the fallback when it is missing, of another kind or blank.
std::string trimmedOr(const Json& object, std::string_view key, std::string_view fallback) {
    // The fallback is returned as given, without trimming. readTemplate uses this for the id and
    // the prefix, so a blank entry there falls back to the folder's name.
    auto text = optText(object, key);
    if (!text) return std::string(fallback);
    std::string trimmed = trimJs(*text);
    return trimmed.empty() ? std::string(fallback) : trimmed;
}

std::vector<std::string> textList(const Json& object, std::string_view key) {
    return textsOf(listOr(object, key));
}

// {"field": text, "is": list}; anything else reads as none.
std::optional<TemplateWhen> readWhen(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (!value || !value->is_object()) return std::nullopt;
    auto fieldName = optText(*value, "field");
    const Json* is = field(*value, "is");
    // Both parts are needed for a condition. An empty "is" list still makes one, with no answers
    // in it, while a missing list makes none.
    if (!fieldName || !is || !is->is_array()) return std::nullopt;
    return TemplateWhen{.field = *fieldName, .is = textsOf(*is)};
}

// A text is trimmed; an object keeps its text entries that are not blank, trimmed. Nothing
// left reads as no help.
std::optional<TemplateHelp> readHelp(const Json& object) {
    const Json* value = field(object, "help");
    if (!value) return std::nullopt;
    if (value->is_string()) {
        std::string text = trimJs(value->get<std::string>());
        if (text.empty()) return std::nullopt;
        return TemplateHelp(std::move(text));
    }
    if (!value->is_object()) return std::nullopt;
    TemplateHelpByAnswer byAnswer;
    // Entries of another kind are passed over one by one, so one bad entry doesn't cost the
    // others. The key is kept exactly as written, since only the text is trimmed.
    for (const auto& entry : value->items()) {
        if (!entry.value().is_string()) continue;
        std::string text = trimJs(entry.value().get<std::string>());
        if (!text.empty()) byAnswer.emplace_back(entry.key(), std::move(text));
    }
    if (byAnswer.empty()) return std::nullopt;
    return TemplateHelp(std::move(byAnswer));
}

std::vector<TemplateOption> readOptions(const Json& object) {
    std::vector<TemplateOption> options;
    for (const Json& entry : listOr(object, "options")) {
        auto value = optText(entry, "value");
        auto label = optText(entry, "label");
        // An option needs both its value and its label. Those dropped here also count for
        // readField, which treats a choice with no options left as a field without one.
        if (value && label) options.push_back(TemplateOption{.value = *value, .label = *label});
    }
    return options;
}

std::optional<TemplateField> readField(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto written = optText(entry, "name");
    if (!written) return std::nullopt;
    std::string name = trimJs(*written);
    if (name.empty()) return std::nullopt;
    TemplateField f;
    f.name = std::move(name);
    // The label falls back to the name as written, before trimming: a name of " HOST " gives the
    // name "HOST" and the label " HOST ".
    f.label = optText(entry, "label").value_or(*written);
    f.hint = optText(entry, "hint").value_or("");
    f.secret = isTrue(entry, "secret");
    f.required = isTrue(entry, "required");
    f.naming = isTrue(entry, "naming");
    // The options have to be read before the type, which depends on whether there are any. A type
    // that is unknown or missing leaves the field with its default type.
    f.options = readOptions(entry);
    // A choice or list without anything to choose can only be typed in.
    const std::string type = optText(entry, "type").value_or("");
    if (type == "server") f.type = TemplateFieldType::server;
    else if (type == "choice" && !f.options.empty()) f.type = TemplateFieldType::choice;
    else if (type == "list" && !f.options.empty()) f.type = TemplateFieldType::list;
    if (f.type == TemplateFieldType::server) f.serverPrefix = optText(entry, "serverPrefix");
    f.showWhen = readWhen(entry, "showWhen");
    f.hideWhen = readWhen(entry, "hideWhen");
    f.help = readHelp(entry);
    const Json* markOptional = field(entry, "markOptional");
    // On unless the form says false outright: a missing key, or the text "false", still gives
    // true, unlike the switches read with isTrue.
    f.markOptional = !(markOptional && markOptional->is_boolean() && !markOptional->get<bool>());
    f.multiline = isTrue(entry, "multiline");
    return f;
}

// The icon as a data address, or none when it is missing, unreadable or too large.
std::optional<std::string> readIcon(const std::string& folder) {
    const fs::path path = fs::path(folder) / "icon.svg";
    std::error_code ec;
    // The icon is handed to every client: a link leading out of the folder is no icon.
    if (!fs::is_regular_file(path, ec) || !layout::isInside(folder, path.string())) return std::nullopt;
    // The size is asked first so that a huge file is never loaded, and checked again on the bytes
    // read because the file can grow in between. A file of exactly the limit is accepted.
    const auto size = fs::file_size(path, ec);
    if (ec || size > kTemplateIconLimit) return std::nullopt;
    try {
        const std::string bytes = readTextFile(path.string());
        if (bytes.size() > kTemplateIconLimit) return std::nullopt;
        return "data:image/svg+xml;base64," + crypto::base64Encode(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Character-code order, as the board's folder listings sort names.
void sortNames(std::vector<std::string>& names) {
    // Comparing as UTF-16 differs from comparing bytes only for characters beyond U+FFFF: their
    // surrogates sort before U+E000 to U+FFFF, where UTF-8 bytes would put them after.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return toUtf16(a) < toUtf16(b); });
}

void putValue(std::vector<std::pair<std::string, std::string>>& values, const std::string& name,
              const std::string& value) {
    // Keeps each name once and in the place where it first came; a later value replaces the
    // earlier one. serverSettings relies on this when the naming field shares its name with
    // another field.
    for (auto& [key, held] : values) {
        if (key == name) {
            held = value;
            return;
        }
    }
    values.emplace_back(name, value);
}

}  // namespace

Json ServerSettings::toJson() const {
    Json valuesJson = Json::object();
    for (const auto& [name, value] : values) valuesJson[name] = value;
    // `held` carries only the names of secret fields that have a value, as serverSettings fills
    // it, so a client can show that a secret is set without getting it.
    return Json{{"templateId", templateId}, {"nickname", nickname}, {"values", std::move(valuesJson)},
                {"held", toJsonList(held)}};
}

std::optional<TemplateDefinition> readTemplate(const Json& given, std::string_view folderName) {
    static const Json kEmpty = Json::object();
    // Anything but an object is read as an empty form, which has no fields and so ends as no
    // template.
    const Json& form = given.is_object() ? given : kEmpty;
    std::vector<TemplateField> fields;
    for (const Json& entry : listOr(form, "fields")) {
        if (auto f = readField(entry)) fields.push_back(std::move(*f));
    }
    // Fields that can't be read have been dropped one by one by now; a template is refused only
    // when none is left.
    if (fields.empty()) return std::nullopt;
    TemplateDefinition t;
    t.id = trimmedOr(form, "id", folderName);
    t.name = optText(form, "name").value_or(std::string(folderName));
    t.description = optText(form, "description").value_or("");
    // The prefix ties plug-ins to their template: serverSettings and templateFor look for ids that
    // start with it and an underscore. Changing it in a form cuts the plug-ins already made loose
    // from the template.
    t.prefix = trimmedOr(form, "prefix", folderName);
    t.dependencies = textList(form, "dependencies");
    t.matches = textList(form, "matches");
    t.fields = std::move(fields);
    t.askInChat = isTrue(form, "askInChat");
    t.skill = optText(form, "skill");
    return t;
}

std::vector<TemplateDefinition> loadTemplates(const std::string& dataFolder) {
    std::vector<TemplateDefinition> out;
    const std::string root = layout::templatesRoot(dataFolder);
    // The order of this listing is the order of the result, and it matters: findTemplate,
    // serverSettings and the phrase match in chat each take the first template that fits.
    for (const std::string& name : layout::entries(root, layout::EntryKind::folders)) {
        const std::string folder = (fs::path(root) / name).string();
        const std::string formPath = (fs::path(folder) / "template.json").string();
        std::error_code ec;
        if (!fs::is_regular_file(formPath, ec) || !layout::isInside(folder, formPath)) continue;
        std::optional<Json> form;
        try {
            form = readJson(formPath);
        } catch (const std::exception&) {
            continue;
        }
        auto definition = readTemplate(*form, name);
        if (!definition) continue;
        // The icon is read only once the form has proved usable, and a missing or refused icon
        // leaves the template in the list without one.
        definition->icon = readIcon(folder);
        out.push_back(std::move(*definition));
    }
    return out;
}

std::optional<TemplateDefinition> findTemplate(const std::string& dataFolder, std::string_view templateId) {
    for (auto& t : loadTemplates(dataFolder)) {
        if (t.id == templateId) return std::move(t);
    }
    return std::nullopt;
}

std::optional<std::string> templateCode(const std::string& dataFolder, std::string_view templateId) {
    // An id that no loaded template has ends here, before a path is made from it.
    if (!findTemplate(dataFolder, templateId)) return std::nullopt;
    const std::string root = layout::templatesRoot(dataFolder);
    const std::string folder = (fs::path(root) / layout::safeSegment(templateId)).string();
    // The code folder must be a folder of the templates, not a link that leads elsewhere.
    if (!layout::isInside(root, folder)) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that can't be listed is an error for the caller, unlike a folder without usable
    // code, which gives none.
    if (ec) throw FileError("could not list " + folder + ": " + ec.message());
    std::vector<std::string> names;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (endsWith(name, ".py")) names.push_back(name);
    }
    // A directory iterator promises no order, so sorting is what makes the choice below the same
    // on each run. With "b.py" and "a.py" the code is that of "a.py"; capitals sort before small
    // letters.
    sortNames(names);
    for (const auto& name : names) {
        const std::string path = (fs::path(folder) / name).string();
        std::error_code typeError;
        // A link counts only when it resolves to a file inside the template's own folder.
        if (!fs::is_regular_file(path, typeError) || !layout::isInside(folder, path)) continue;
        return readTextFile(path);
    }
    return std::nullopt;
}

std::optional<ServerSettings> serverSettings(const std::string& dataFolder, std::string_view pluginId, std::string_view pluginName,
                                             const std::map<std::string, std::string>& environment,
                                             std::string_view label) {
    for (const TemplateDefinition& t : loadTemplates(dataFolder)) {
        // Only the id links a plug-in to its template. The first template whose prefix fits
        // decides, and a plug-in that fits none has no settings.
        if (!startsWith(pluginId, t.prefix + "_")) continue;
        ServerSettings settings;
        settings.templateId = t.id;
        for (const TemplateField& f : t.fields) {
            // The naming field's answer is the nickname, which is worked out below, so its entry
            // in the environment is not used.
            if (f.naming) continue;
            const auto value = environment.find(f.name);
            if (value == environment.end()) continue;
            // For a secret only the name is noted; its value stays in the environment. Entries of
            // the environment that no field names are left out altogether.
            if (f.secret) settings.held.push_back(f.name);
            else putValue(settings.values, f.name, value->second);
        }
        const std::string namePrefix = t.prefix + "-";
        // The label wins when there is one. Otherwise the nickname is taken from the name: with
        // prefix "mail", "mail-my-work" gives "my work". Every hyphen after the prefix becomes a
        // blank, so one that belonged to the nickname is lost. A name without the prefix is used
        // whole.
        if (!label.empty()) settings.nickname = std::string(label);
        else if (startsWith(pluginName, namePrefix))
            settings.nickname = replaceAll(pluginName.substr(namePrefix.size()), "-", " ");
        else settings.nickname = std::string(pluginName);
        const auto naming = std::find_if(t.fields.begin(), t.fields.end(), [](const TemplateField& f) { return f.naming; });
        // Done last, so that the nickname replaces a value already stored under the same name.
        if (naming != t.fields.end()) putValue(settings.values, naming->name, settings.nickname);
        return settings;
    }
    return std::nullopt;
}

std::optional<ServerSettings> pluginSettings(Store& store, std::string_view pluginId) {
    for (const PluginRecord& plugin : board_api::loadPlugins(store)) {
        // The environment is revealed only for the plug-in asked about. A missing label is passed
        // as an empty text, which makes serverSettings take the nickname from the plug-in's name.
        if (plugin.id != pluginId) continue;
        return serverSettings(store.dataRoot(), plugin.id, plugin.name, board_api::revealPluginEnv(store, plugin.id),
                              plugin.label.value_or(""));
    }
    return std::nullopt;
}

}  // namespace velka
