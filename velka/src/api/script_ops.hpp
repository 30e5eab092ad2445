#pragma once
// The groups of the typed board API over what bots run: scripts, workflows, plug-in
// templates, recordings, photos and watchers.

#include "api/ops_group.hpp"
#include "base/json.hpp"
#include "formats/script_listings.hpp"
#include "model/types.hpp"

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

namespace velka {

class ScriptOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    // None when the answer is not an object.
    QFuture<std::optional<LoadedScript>> load(std::string scriptId) const;
    QFuture<Json> save(std::string scriptId, Json changes) const;
    // One past run of the script.
    QFuture<Json> run(std::string scriptId, std::string runId) const;
    QFuture<Json> file(std::string scriptId, std::string fileName) const;
    QFuture<Json> secrets() const;
    QFuture<bool> setSecret(std::string name, std::string value) const;
    QFuture<Json> remove(std::string scriptId) const;
};

class WorkflowOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<WorkflowRow>> list() const;
    // An empty plug-in id removes the binding.
    QFuture<bool> bind(std::string workflowId, std::string need, std::string pluginId) const;
};

class TemplateOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<TemplateDefinition>> load() const;
    QFuture<Json> build(std::string templateId, std::string name, Json values) const;
    QFuture<std::optional<Json>> settings(std::string pluginId) const;
};

class RecordingOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<Json>> list() const;
    QFuture<Json> remove(std::string recordingId) const;
};

class PhotoOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    // Empty when the board has none (null); fails when the answer is neither text nor null.
    QFuture<std::string> get(std::string photoId) const;
};

class WatcherOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<Json>> list() const;
};

}  // namespace velka
