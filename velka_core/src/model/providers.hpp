#pragma once
// Model providers: the board's settings of one provider, and the built-in table of the
// providers the system knows with the models it offers for each.

#include "base/json.hpp"
#include "base/patch.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

struct ProviderSettings;

struct ProviderSettingsChanges {
    std::optional<std::string> id;
    std::optional<std::string> baseUrl;
    std::optional<bool> hasCredential;
    Patch<std::string> credential;
};

// The board's settings of one provider. The key itself never stands here once stored:
// `credential` only carries a new key on its way to the vault.
struct ProviderSettings {
    std::string id;
    std::string baseUrl;  // "" for the provider's own address
    bool hasCredential = false;
    std::optional<std::string> credential;

    // Throws TypeError for a text key of the wrong JSON type.
    static ProviderSettings fromJson(const Json& json);
    Json toJson() const;
    ProviderSettings copyWith(const ProviderSettingsChanges& changes) const;
    bool operator==(const ProviderSettings&) const = default;
};

struct ProviderModel {
    std::string id;    // passed to the provider
    std::string name;  // shown to the person
    bool operator==(const ProviderModel&) const = default;
};

struct ProviderDefinition {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> keyLabel;
    std::optional<std::string> keyHint;
    std::optional<std::string> keyHelp;
    std::optional<std::string> urlLabel;
    std::optional<std::string> defaultUrl;
    std::vector<ProviderModel> models;  // in the order offered
    std::optional<std::string> defaultModel;
    bool operator==(const ProviderDefinition&) const = default;
};

// The built-in providers, in the order they are offered.
const std::vector<ProviderDefinition>& builtInProviders();

// The provider with exactly this id, or nullptr.
const ProviderDefinition* providerById(std::string_view id);
// That provider's models; empty for an id not in the table.
std::vector<ProviderModel> modelsFor(std::string_view providerId);
// Its default model, else its first model's id, else "".
std::string defaultModelFor(std::string_view providerId);

}  // namespace velka
