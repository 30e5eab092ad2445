/*
 * Converts the board and its records to JSON and back, for their own files, for what the board
 * hands out and for what a request sends. Tasks, plug-ins and providers go through the field lists
 * of record_fields, while roles, categories and the board's own fields are read key by key here.
 * Secret references are read only from a record's own file; a request's secret values travel
 * beside the record in SentTask, SentPlugin and SentProvider. The outwardJson forms show secret
 * names or a yes/no flag where the references would stand. TextMap holds such references as a list
 * of pairs with unique keys.
 */
#include "store/store.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace velka {

namespace {

// Each object element of the list under `key`, read by `read`; not a list reads as empty.
template <typename T, typename Read>
std::vector<T> objectsOf(const Json& object, std::string_view key, Read read) {
    std::vector<T> out;
    for (const auto& element : listOr(object, key)) {
        if (element.is_object()) out.push_back(read(element));
    }
    return out;
}

template <typename T>
Json jsonList(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

// `fields` laid over `record` (see record_fields::Reader): a record read from its own file takes
// its vault references; one sent by a request does not.
template <typename Record>
Record readRecord(const Json& fields, record_fields::References references, Record record = {}) {
    // Fields that are not a JSON object leave the record as it was passed in, so the caller gets
    // its defaults or fallback id back.
    record_fields::readInto(record, fields, references);
    return record;
}

// The record as the board hands it out: whether the vault holds what its references name
// stands under `key` in their place.
template <typename Record>
Json outwardRecord(const Record& record, const char* key, bool held) {
    // The callback runs when the writer reaches the record's reference field, and writes the flag
    // instead of that field. A record that visits no reference field would get no flag.
    return record_fields::write(record, record_fields::Form::outward, [key, held](Json& out) { out[key] = held; });
}

// None and an empty text both leave the key out, so an empty text reads back as none.
void putIfNotEmpty(Json& out, const char* key, const std::optional<std::string>& text) {
    if (text && !text->empty()) out[key] = *text;
}

}  // namespace

// ---- TextMap ----

TextMap::TextMap(std::initializer_list<Entry> entries) {
    // Going through set keeps the keys unique: of a repeated key, the first position and the last
    // value stay.
    for (const auto& [key, value] : entries) set(key, value);
}

// The pointer leads into the map's own entry, so it must not be kept across a later set or erase.
const std::string* TextMap::find(std::string_view key) const {
    auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.first == key; });
    return it == _entries.end() ? nullptr : &it->second;
}

// A known key keeps its place in the list and only its value changes; a new key goes to the end.
void TextMap::set(std::string key, std::string value) {
    auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.first == key; });
    if (it != _entries.end()) it->second = std::move(value);
    else _entries.emplace_back(std::move(key), std::move(value));
}

bool TextMap::erase(std::string_view key) {
    auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.first == key; });
    if (it == _entries.end()) return false;
    _entries.erase(it);
    return true;
}

std::vector<std::string> TextMap::keys() const {
    std::vector<std::string> out;
    for (const auto& entry : _entries) out.push_back(entry.first);
    return out;
}

TextMap TextMap::fromJson(const Json& value) {
    TextMap map;
    if (!value.is_object()) return map;
    for (auto it = value.begin(); it != value.end(); ++it) {
        // One value of another kind makes the whole map unusable: half a set of references
        // would silently drop secrets from a task.
        if (!it->is_string()) return TextMap();
        map.set(it.key(), it->get<std::string>());
    }
    return map;
}

Json TextMap::toJson() const {
    Json out = Json::object();
    for (const auto& [key, value] : _entries) out[key] = value;
    return out;
}

// ---- task ----

TaskRecord TaskRecord::fromJson(const Json& json) {
    return patched(TaskRecord{}, json, record_fields::References::read);
}

// Turns an empty watch, model or machineId into none, so that later code has one way to see "not
// set". Both full reads and patches end here.
TaskRecord TaskRecord::settled(TaskRecord task) {
    for (auto* text : {&task.watch, &task.model, &task.machineId})
        if (*text && (*text)->empty()) text->reset();
    return task;
}

// The fields are laid over the base first and settled afterwards, so a patch that sends "model":
// "" clears the model, while one without that key keeps it.
TaskRecord TaskRecord::patched(TaskRecord base, const Json& fields, record_fields::References references) {
    record_fields::readInto(base, fields, references);
    return settled(std::move(base));
}

Json TaskRecord::toJson() const { return record_fields::write(*this, record_fields::Form::file); }

std::string TaskRecord::fileText() const { return record_fields::fileText(*this); }

Json TaskRecord::outwardJson(const std::vector<std::string>& secretNames) const {
    // The lambda holds secretNames by reference, which is sound because write calls it before
    // returning. Only the names go out, never the references.
    return record_fields::write(*this, record_fields::Form::outward,
                                [&secretNames](Json& out) { out["secretNames"] = toJsonList(secretNames); });
}

TaskRecord TaskRecord::copyWith(const TaskRecordChanges& changes) const {
    TaskRecord out = *this;
    if (changes.categoryId) out.categoryId = *changes.categoryId;
    // The bot's change is a patch applied to the current value, unlike the category's, which is
    // simply replaced when given.
    out.botId = changes.botId.apply(botId);
    return out;
}

// Text gives a value and null gives an entry without one, so the two stay distinct; other kinds
// are skipped. For example {"A": "x", "B": null, "C": 3} gives A with "x" and B with nothing, and
// no entry for C.
SecretValues secretValuesFrom(const Json& value) {
    SecretValues secrets;
    if (!value.is_object()) return secrets;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->is_string()) secrets.emplace_back(it.key(), it->get<std::string>());
        else if (it->is_null()) secrets.emplace_back(it.key(), std::nullopt);
    }
    return secrets;
}

SentTask SentTask::fromJson(const Json& json) {
    // The base has an empty columnId instead of the record's default, so a request that names no
    // column does not look as if it had chosen one.
    return SentTask{
        .task = TaskRecord::patched(TaskRecord{.columnId = ""}, json, record_fields::References::ignored),
        .secrets = secretValuesFrom(keptAsRead(json, "secrets")),
    };
}

// ---- plug-in ----

PluginRecord PluginRecord::fromJson(const Json& json, std::string_view fallbackId) {
    // The fallback id, which for a stored plug-in is its folder's name, stands as both id and name
    // until the JSON gives its own.
    PluginRecord plugin = readRecord(json, record_fields::References::read,
                                     PluginRecord{.id = std::string(fallbackId), .name = std::string(fallbackId)});
    // The match is exact: any transport other than "http", even "HTTP", becomes "stdio".
    if (plugin.transport != "http") plugin.transport = "stdio";
    // Trimming comes before the empty check, so a label of spaces only becomes none too.
    if (plugin.label) plugin.label = trimJs(*plugin.label);
    if (plugin.label && plugin.label->empty()) plugin.label.reset();
    return plugin;
}

Json PluginRecord::toJson() const { return record_fields::write(*this, record_fields::Form::file); }

Json PluginRecord::outwardJson(bool hasEnvValue) const { return outwardRecord(*this, "hasEnvValue", hasEnvValue); }

SentPlugin SentPlugin::fromJson(const Json& json) {
    return SentPlugin{.plugin = readRecord<PluginRecord>(json, record_fields::References::ignored),
                      .envValue = optText(json, "envValue")};
}

PluginRecord PluginRecord::copyWith(const PluginRecordChanges& changes) const {
    PluginRecord out = *this;
    if (changes.command) out.command = *changes.command;
    if (changes.envName) out.envName = *changes.envName;
    // The new references replace the whole map; they are not merged into the old ones.
    if (changes.envRefs) out.envRefs = *changes.envRefs;
    return out;
}

// ---- provider ----

ProviderRecord ProviderRecord::fromJson(const Json& json) {
    return readRecord<ProviderRecord>(json, record_fields::References::read);
}

Json ProviderRecord::toJson() const { return record_fields::write(*this, record_fields::Form::file); }

Json ProviderRecord::outwardJson(bool hasCredential) const {
    return outwardRecord(*this, "hasCredential", hasCredential);
}

SentProvider SentProvider::fromJson(const Json& json) {
    return SentProvider{.provider = readRecord<ProviderRecord>(json, record_fields::References::ignored),
                        .credential = optText(json, "credential")};
}

// Unlike ProviderRecord::outwardJson, this carries the credential's own text and not a flag, so
// the result is itself a secret.
Json SentProvider::toJson() const {
    return record_fields::write(provider, record_fields::Form::outward,
                                [this](Json& out) { out["credential"] = textOrNull(credential); });
}

// ---- the board ----

StoredRole storedRoleFromJson(const Json& json) {
    return StoredRole{
        .id = textOr(json, "id"),
        .name = textOr(json, "name"),
        .categoryId = textOr(json, "categoryId"),
        .description = textOr(json, "description"),
        .brief = textOr(json, "brief"),
        .start = textOr(json, "start", "todo"),
        .done = textOr(json, "done", "done"),
    };
}

// Tasks, plug-ins and skills are left out here and added by toJson. Providers are written in their
// file form, with their vault reference.
Json Config::coreJson() const {
    Json out = Json::object();
    out["version"] = 5;
    putIfNotEmpty(out, "userName", userName);
    putIfNotEmpty(out, "userAvatar", userAvatar);
    putIfNotEmpty(out, "userLastName", userLastName);
    putIfNotEmpty(out, "userEmail", userEmail);
    out["columns"] = jsonList(columns);
    out["bots"] = jsonList(bots);
    out["providers"] = jsonList(providers);
    // An empty list is left out like a missing one, so it reads back as none. The same holds for
    // categories.
    if (roles && !roles->empty()) out["roles"] = jsonList(*roles);
    if (categories && !categories->empty()) out["categories"] = jsonList(*categories);
    return out;
}

// The version is not read, and tasks, plug-ins and skills stay empty for the caller to fill.
Config Config::fromCoreJson(const Json& json) {
    Config config;
    config.userName = optText(json, "userName");
    config.userAvatar = optText(json, "userAvatar");
    config.userLastName = optText(json, "userLastName");
    config.userEmail = optText(json, "userEmail");
    config.columns = objectsOf<StoredColumn>(json, "columns", StoredColumn::fromJson);
    config.bots = objectsOf<StoredBot>(json, "bots", StoredBot::fromJson);
    config.providers = objectsOf<ProviderRecord>(json, "providers", ProviderRecord::fromJson);
    // Roles stay unset unless the key holds a list; an empty list gives a set but empty value.
    if (const Json* list = field(json, "roles"); list && list->is_array()) {
        config.roles = objectsOf<StoredRole>(json, "roles", storedRoleFromJson);
    }
    if (const Json* list = field(json, "categories"); list && list->is_array()) {
        config.categories = objectsOf<Category>(json, "categories", [](const Json& element) {
            return Category{.id = textOr(element, "id"), .name = textOr(element, "name")};
        });
    }
    return config;
}

// The plug-ins and tasks are in file form too, references included, so this is not the form to
// hand out.
Json Config::toJson() const {
    Json out = coreJson();
    out["tasks"] = jsonList(tasks);
    out["plugins"] = jsonList(plugins);
    out["skills"] = jsonList(skills);
    return out;
}

}  // namespace velka
