#pragma once
// The credentials dialog: the settings a task needs before it can run. It sends nothing
// itself: it closes with the settings that were filled in, trimmed, and its caller sends them.

#include "base/json.hpp"

#include <QFuture>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velka::app {

// One setting asked for.
struct NeededCredential {
    // The key of the answer.
    std::string name;
    // Shown over the field.
    std::string label;
    // The field is masked.
    bool secret = false;

    static NeededCredential fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const NeededCredential&) const = default;
};

// What the settings are for (the board sends the task's number) and the settings.
struct CredentialTarget {
    std::string name;
    std::vector<NeededCredential> needed;

    static CredentialTarget fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const CredentialTarget&) const = default;
};

using CredentialValues = std::map<std::string, std::string>;

// Nothing at once without settings. Otherwise each filled setting's name with its text
// trimmed (blank ones left out), or nothing when the dialog was closed.
QFuture<std::optional<CredentialValues>> showCredentialsDialog(QWidget* context, CredentialTarget target);

// "One setting is needed before this can run. …", "3 settings are needed before this can run. …"
QString credentialsSubtitle(std::size_t count);

}  // namespace velka::app
