/*
 * Maps scripts, workflows, templates, recordings, photos and watchers to named board requests with
 * positional arguments. Where a method uses `read`, the answer is shaped by a reader before the
 * future delivers it; where it uses `call`, the raw JSON is handed on and its kind is the caller's
 * to check. Changing the order of an argument array changes the request, even though the code
 * still compiles.
 */
#include "api/script_ops.hpp"

#include "api/board_api.hpp"
#include "api/board_readers.hpp"

namespace velka {

namespace reads = board_readers;

// The return type is spelled out because the two returns differ in type. The kind is tested first,
// so fromJson sees objects only; a failure it raises is not turned into none.
QFuture<std::optional<LoadedScript>> ScriptOps::load(std::string scriptId) const {
    return _api.read("scripts:load", Json::array({std::move(scriptId)}), [](const Json& answer) -> std::optional<LoadedScript> {
        if (!answer.is_object()) return std::nullopt;
        return LoadedScript::fromJson(answer);
    });
}

// `changes` is forwarded as it is, with no check of its keys or kind here.
QFuture<Json> ScriptOps::save(std::string scriptId, Json changes) const {
    return _api.call("scripts:save", Json::array({std::move(scriptId), std::move(changes)}));
}

QFuture<Json> ScriptOps::run(std::string scriptId, std::string runId) const {
    return _api.call("scripts:run", Json::array({std::move(scriptId), std::move(runId)}));
}

QFuture<Json> ScriptOps::file(std::string scriptId, std::string fileName) const {
    return _api.call("scripts:file", Json::array({std::move(scriptId), std::move(fileName)}));
}

QFuture<Json> ScriptOps::secrets() const { return _api.call("scripts:secrets"); }

// Anything but the JSON value true reads as false, so false can also mean an answer of an
// unexpected kind.
QFuture<bool> ScriptOps::setSecret(std::string name, std::string value) const {
    return _api.read("scripts:set-secret", Json::array({std::move(name), std::move(value)}), reads::yes);
}

QFuture<Json> ScriptOps::remove(std::string scriptId) const {
    return _api.call("scripts:remove", Json::array({std::move(scriptId)}));
}

// Elements that are not objects are dropped before fromJson: two objects with a 5 between them
// give two rows. If fromJson raises on one object, the whole list fails.
QFuture<std::vector<WorkflowRow>> WorkflowOps::list() const {
    return _api.read("workflows:list", Json::array(), reads::recordsOf<WorkflowRow>(&WorkflowRow::fromJson));
}

// All three arguments are texts, so swapping two of them would compile and bind the wrong thing;
// keep workflow, need, plug-in.
QFuture<bool> WorkflowOps::bind(std::string workflowId, std::string need, std::string pluginId) const {
    return _api.read("workflows:bind", Json::array({std::move(workflowId), std::move(need), std::move(pluginId)}), reads::yes);
}

QFuture<std::vector<TemplateDefinition>> TemplateOps::load() const {
    return _api.read("templates:load", Json::array(), reads::recordsOf<TemplateDefinition>(&TemplateDefinition::fromJson));
}

QFuture<Json> TemplateOps::build(std::string templateId, std::string name, Json values) const {
    return _api.read("templates:build", Json::array({std::move(templateId), std::move(name), std::move(values)}), reads::object);
}

// Unlike `build`, where a wrong kind becomes an empty object, this keeps "no settings" (none)
// distinct from settings that are an empty object.
QFuture<std::optional<Json>> TemplateOps::settings(std::string pluginId) const {
    return _api.read("templates:settings", Json::array({std::move(pluginId)}), reads::objectOrNone);
}

QFuture<std::vector<Json>> RecordingOps::list() const { return _api.read("recordings:list", Json::array(), reads::objects); }

QFuture<Json> RecordingOps::remove(std::string recordingId) const {
    return _api.read("recordings:remove", Json::array({std::move(recordingId)}), reads::object);
}

// Uses a strict reader: a number or an object fails the future instead of passing for a photo that
// is not there.
QFuture<std::string> PhotoOps::get(std::string photoId) const {
    return _api.read("photos:get", Json::array({std::move(photoId)}), reads::text);
}

QFuture<std::vector<Json>> WatcherOps::list() const { return _api.read("watchers:list", Json::array(), reads::objects); }

}  // namespace velka
