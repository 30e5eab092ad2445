#pragma once
// The board's plug-in templates: each folder of "templates" holds a form ("template.json"),
// the server's Python code and an optional icon. They are read afresh at every call, so a
// template edited on disk takes effect at once. This file reads them and reads a built
// server's form values back; building a server from one is runners/template_build.

#include "base/json.hpp"
#include "model/types.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {

class Store;

// A built server's form values, read back.
struct ServerSettings {
    // The template it was built from.
    std::string templateId;
    std::string nickname;
    // The stored values of the fields that are not secret, and the nickname under the naming
    // field's name, in field order.
    std::vector<std::pair<std::string, std::string>> values;
    // The names of secret fields that have a stored value; the values never leave the vault.
    std::vector<std::string> held;

    Json toJson() const;
    bool operator==(const ServerSettings&) const = default;
};

// The icon's size limit in bytes; a larger "icon.svg" is left out.
inline constexpr std::size_t kTemplateIconLimit = 65536;

// The board's templates in folder order; a folder whose form cannot be read, or that is left
// without fields, is skipped. Never fails.
std::vector<TemplateDefinition> loadTemplates(const std::string& dataFolder);
// One "template.json" read leniently (see the implementation for each key's default);
// `folderName` stands in for a missing id, name and prefix. None when no field reads.
std::optional<TemplateDefinition> readTemplate(const Json& form, std::string_view folderName);

// The first template with this id, among `loadTemplates`.
std::optional<TemplateDefinition> findTemplate(const std::string& dataFolder, std::string_view templateId);

// The text of the template's code: the first ".py" file, by name, of the template's folder
// (the id made safe for a file name). Only a file that lies inside that folder once links are
// resolved counts, so a template cannot hand out a file from elsewhere. None when no template
// has that id or its folder holds no such file.
std::optional<std::string> templateCode(const std::string& dataFolder, std::string_view templateId);

// The settings of a built server, or none when no template's prefix fits its id.
std::optional<ServerSettings> serverSettings(const std::string& dataFolder, std::string_view pluginId, std::string_view pluginName,
                                             const std::map<std::string, std::string>& environment,
                                             std::string_view label);
// `serverSettings` of the board's plug-in with this id (name and label from the board, the
// environment from the vault), or none when the board has no such plug-in.
std::optional<ServerSettings> pluginSettings(Store& store, std::string_view pluginId);

}  // namespace velka
