/*
 * Converts the result of a task between JSON and typed records, and builds the JSON schemas that
 * describe the answer expected. Reading runs from TaskOutcome::fromJson down through the smaller
 * records, and toJson writes the same keys back. The schemas are assembled from small node
 * builders in detail, and outcomeSchema nests draftSchema and memorySchema. Records and schemas
 * share key names but nothing ties them together in code, so a renamed key has to change in
 * fromJson, in toJson and in the schema that lists it.
 */
#include "model/outcome.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <utility>

namespace velka {

namespace {

// Passes over elements that are not objects, so the result can be shorter than the list. A null
// pointer gives an empty result, which lets the pointer from strictList be passed straight in.
template <typename T>
std::vector<T> objectsOf(const Json* list) {
    std::vector<T> out;
    if (!list) return out;
    for (const Json& element : *list) {
        if (element.is_object()) out.push_back(T::fromJson(element));
    }
    return out;
}

// An unset value is written as null rather than left out; TaskOutcome::fromJson reads that null
// back as unset.
template <typename T>
Json orNull(const std::optional<T>& value) {
    return value ? value->toJson() : Json(nullptr);
}

template <typename T>
Json listOrNull(const std::optional<std::vector<T>>& items) {
    return items ? listJson(*items) : Json(nullptr);
}

}  // namespace

// ---- Kind ----

std::string_view nameOf(Kind kind) {
    // These names are both the written form and what readKind compares against, so a new Kind
    // needs a case here and a place in readKind's list.
    switch (kind) {
        case Kind::plugin: return "plugin";
        case Kind::skill: return "skill";
        case Kind::work: return "work";
        case Kind::bot: return "bot";
        case Kind::tasks: return "tasks";
    }
    return "work";
}

// " Skill " reads as skill. "Plug-in" becomes "plug_in", equals no name and so reads as work, as
// does empty text.
Kind readKind(std::string_view text) {
    static const Regex separators = Regex::constant(R"([\s-]+)");
    // Trimmed first, otherwise outer spaces would turn into underscores and the name would not
    // match.
    const std::string lowered = lowerUnicode(trimJs(text));
    const std::string name = separators.replace(lowered, "_");
    for (Kind kind : {Kind::plugin, Kind::skill, Kind::work, Kind::bot, Kind::tasks}) {
        if (name == nameOf(kind)) return kind;
    }
    return Kind::work;
}

// ---- Records ----

ProposedTask ProposedTask::fromJson(const Json& json) {
    // Designated initialisers must stand in the order the members are declared, so a member moved
    // in the struct has to move here too.
    return {
        .title = strictText(json, "title"),
        .body = strictText(json, "body"),
        .assignTo = strictText(json, "assignTo"),
        .testingRequired = isTrue(json, "testingRequired"),
    };
}

Json ProposedTask::toJson() const {
    return {{"title", title}, {"body", body}, {"assignTo", assignTo}, {"testingRequired", testingRequired}};
}

// One exact comparison settles kind: a missing value, one that is not a text, or any word but
// "user" gives "work", so the record holds one of the two values the memory schema allows.
Memory Memory::fromJson(const Json& json) {
    const Json* kind = field(json, "kind");
    const bool aboutPerson = kind && kind->is_string() && kind->get<std::string>() == "user";
    return {
        .id = strictText(json, "id"),
        .about = strictText(json, "about"),
        .kind = aboutPerson ? "user" : "work",
        .body = strictText(json, "body"),
    };
}

Json Memory::toJson() const {
    return {{"id", id}, {"about", about}, {"kind", kind}, {"body", body}};
}

EnvNameDraft EnvNameDraft::fromJson(const Json& json) {
    return {
        .name = strictText(json, "name"),
        .label = strictText(json, "label"),
        .secret = isTrue(json, "secret"),
    };
}

Json EnvNameDraft::toJson() const {
    return {{"name", name}, {"label", label}, {"secret", secret}};
}

PluginDraft PluginDraft::fromJson(const Json& json) {
    PluginDraft draft;
    draft.name = strictText(json, "name");
    draft.id = strictText(json, "id");
    draft.envName = strictText(json, "envName");
    draft.envNames = objectsOf<EnvNameDraft>(strictList(json, "envNames"));
    draft.command = strictText(json, "command");
    draft.code = strictText(json, "code");
    // When strictList gives no list, notes keeps its default; dependencies below works the same
    // way.
    if (const Json* notes = strictList(json, "notes")) draft.notes = textsOf(*notes);
    draft.filePath = strictText(json, "filePath");
    if (const Json* deps = strictList(json, "dependencies")) draft.dependencies = textsOf(*deps);
    draft.tests = strictText(json, "tests");
    return draft;
}

Json PluginDraft::toJson() const {
    return {
        {"name", name},
        {"id", id},
        {"envName", envName},
        {"envNames", listJson(envNames)},
        {"command", command},
        {"code", code},
        {"notes", toJsonList(notes)},
        {"filePath", filePath},
        {"dependencies", toJsonList(dependencies)},
        {"tests", tests},
    };
}

SkillOutcome SkillOutcome::fromJson(const Json& json) {
    return {
        .id = strictText(json, "id"),
        .name = strictText(json, "name"),
        .description = strictText(json, "description"),
        .body = strictText(json, "body"),
    };
}

Json SkillOutcome::toJson() const {
    return {{"id", id}, {"name", name}, {"description", description}, {"body", body}};
}

BotOutcome BotOutcome::fromJson(const Json& json) {
    return {.name = strictText(json, "name"), .role = strictText(json, "role")};
}

Json BotOutcome::toJson() const { return {{"name", name}, {"role", role}}; }

// input and output are copied whole, whatever JSON they hold. A missing key and a null one both
// end up as null, and toJson then writes null for both.
ToolUse ToolUse::fromJson(const Json& json) {
    const Json* input = field(json, "input");
    const Json* output = field(json, "output");
    return {
        .name = strictText(json, "name"),
        .input = input ? *input : Json(nullptr),
        .output = output ? *output : Json(nullptr),
    };
}

Json ToolUse::toJson() const { return {{"name", name}, {"input", input}, {"output", output}}; }

// Does not compare kind with the fields that are filled: a "work" outcome that also holds a skill
// keeps both, so kind alone does not tell which fields are set.
TaskOutcome TaskOutcome::fromJson(const Json& json) {
    TaskOutcome outcome;
    outcome.kind = readKind(strictText(json, "kind"));
    outcome.summary = strictText(json, "summary");
    outcome.failed = isTrue(json, "failed");
    outcome.error = strictText(json, "error");
    // The plug-in travels under the key "server". Anything but an object, null included, leaves it
    // unset, and skill and bot follow the same rule.
    if (const Json* v = field(json, "server"); v && v->is_object()) outcome.server = PluginDraft::fromJson(*v);
    if (const Json* v = field(json, "skill"); v && v->is_object()) outcome.skill = SkillOutcome::fromJson(*v);
    if (const Json* v = field(json, "bot"); v && v->is_object()) outcome.bot = BotOutcome::fromJson(*v);
    // An empty array gives a list that is set but empty, while a missing key leaves tasks unset;
    // used makes the same distinction.
    if (const Json* v = field(json, "tasks"); v && v->is_array()) outcome.tasks = objectsOf<ProposedTask>(v);
    // remember has no unset state: no list and an empty list both come out empty.
    outcome.remember = objectsOf<Memory>(strictList(json, "remember"));
    if (const Json* v = field(json, "used"); v && v->is_array()) outcome.used = objectsOf<ToolUse>(v);
    return outcome;
}

Json TaskOutcome::toJson() const {
    Json out = {
        {"kind", nameOf(kind)},
        {"summary", summary},
        {"failed", failed},
        {"error", error},
        {"server", orNull(server)},
        {"skill", orNull(skill)},
        {"bot", orNull(bot)},
        {"tasks", listOrNull(tasks)},
        {"remember", listJson(remember)},
    };
    // An unset list leaves the key out altogether, unlike the optional fields above, which then
    // appear as null.
    if (used) out["used"] = listJson(*used);
    return out;
}

// Fields that hold a value at all times use value_or: with no change given, the present one stays.
// That alone cannot express clearing a field that may be unset, so server, skill, bot, tasks and
// used go through apply. A member added to TaskOutcome needs a line here, or copies fall back to
// its default.
TaskOutcome TaskOutcome::copyWith(const TaskOutcomeChanges& changes) const {
    return {
        .kind = changes.kind.value_or(kind),
        .summary = changes.summary.value_or(summary),
        .failed = changes.failed.value_or(failed),
        .error = changes.error.value_or(error),
        .server = changes.server.apply(server),
        .skill = changes.skill.apply(skill),
        .bot = changes.bot.apply(bot),
        .tasks = changes.tasks.apply(tasks),
        .remember = changes.remember.value_or(remember),
        .used = changes.used.apply(used),
    };
}

// ---- Schema builders ----

Json detail::_string(std::string_view description) {
    return {{"type", "string"}, {"description", description}};
}

Json detail::_boolean(std::string_view description) {
    return {{"type", "boolean"}, {"description", description}};
}

Json detail::_array(Json items, std::string_view description) {
    return {{"type", "array"}, {"items", std::move(items)}, {"description", description}};
}

// Makes every property required except those named in optional; a name there that matches no
// property has no effect. With properties id and body and optional holding body, required is just
// id. Because additionalProperties is false, an answer with a key that is not listed fails
// validation.
Json detail::_object(Json properties, const std::vector<std::string>& optional) {
    // Gathered before properties is moved into the result below; after the move its keys could not
    // be relied on.
    Json required = Json::array();
    for (const auto& entry : properties.items())
        if (std::find(optional.begin(), optional.end(), entry.key()) == optional.end()) required.push_back(entry.key());
    return {
        {"type", "object"},
        {"properties", std::move(properties)},
        {"required", std::move(required)},
        {"additionalProperties", false},
    };
}

// A required key cannot be left out, so null is the way to say that it does not apply. The
// description sits beside anyOf, outside both choices, and so covers the null as well.
Json detail::_nullable(Json node, std::string_view description) {
    return {{"anyOf", Json::array({std::move(node), Json{{"type", "null"}}})}, {"description", description}};
}

namespace {

// A text node limited to a fixed list of values.
Json enumText(std::vector<std::string> values, std::string_view description) {
    return {{"type", "string"}, {"enum", toJsonList(values)}, {"description", description}};
}

// The two kinds match what Memory::fromJson tells apart. The text for id says that a repeated id
// replaces the earlier note; nothing here does that, so it rests on whatever stores the notes.
Json buildMemorySchema() {
    return detail::_object({
        {"id", detail::_string(R"~(Short name for this note, lower case with hyphens, e.g. "prefers-postmark-for-mail". Reusing one replaces it, which is how you correct yourself.)~")},
        {"about", detail::_string(R"~(One line on what this note is, used later to decide whether it is relevant.)~")},
        {"kind", enumText({"work", "user"},
                          R"~("user" for something about the person you work for - how they want things done, what they care about, how they put things. "work" for the board, the servers, the systems and what happened before.)~")},
        {"body", detail::_string(R"~(What you learned, in a sentence or two, written so it still makes sense with none of this conversation around it.)~")},
    });
}

// Lists the same keys that PluginDraft::fromJson reads, with envNames holding those of
// EnvNameDraft. A server that needs no credential still sends envName, as an empty string, and one
// that reads no configuration sends envNames as an empty array.
Json buildDraftSchema() {
    const Json anyText = {{"type", "string"}};
    return detail::_object({
        {"name", detail::_string(R"~(Display name for the settings row, e.g. "Postmark".)~")},
        {"id", detail::_string(R"~(Identifier for the server: lowercase, words joined by UNDERSCORES, no hyphens, no extension — it must be a valid Python module name, e.g. "postmark" or "bot_logs_smb", because the file is saved as <id>.py and its tests import it by that name.)~")},
        {"envName", detail::_string(R"~(The NAME of the environment variable holding this server's primary credential, e.g. "POSTMARK_SERVER_TOKEN". Never a value, a version, or prose. Empty string when the server needs no credential.)~")},
        {"envNames",
         detail::_array(detail::_object({
                    {"name", detail::_string(R"~(The environment variable, e.g. "SMB_PASSWORD". Upper case with underscores, exactly as os.environ reads it.)~")},
                    {"label", detail::_string(R"~(What to call it when asking a person for it, e.g. "SMB password". A few words, no punctuation.)~")},
                    {"secret", detail::_boolean(R"~(true for anything that must be hidden as it is typed — a password, token, key or secret. false for a host, a user name, a port, a path.)~")},
                }),
                R"~(EVERY environment variable the server reads, including the one named in envName, in the order a person would be asked for them. The user is prompted for these and they are stored encrypted, so leaving one out means the server ships unable to connect. Empty array only when the server genuinely reads no configuration at all.)~")},
        {"command", detail::_string(R"~(The shell command that launches the server, e.g. "python /path/to/x.py".)~")},
        {"code", detail::_string(R"~(The complete Python source of the server.)~")},
        {"notes", detail::_array(anyText, R"~(What the user must do before it runs: the pip install line, every environment variable it reads, and anything you could not verify.)~")},
        {"filePath", detail::_string(R"~(Absolute path the file will be written to. Rebuilt on our side, so an approximate value is fine.)~")},
        {"dependencies", detail::_array(anyText, R"~(pip package names the server and its tests need, e.g. ["mcp", "httpx"]. Standard-library-only means an empty array.)~")},
        {"tests", detail::_string(R"~(A unittest file that checks the server behaves as intended. Import the server module by its file stem. Stub every network call and read no real credential — the tests must pass with nothing configured. Use only unittest and unittest.mock from the standard library.)~")},
    });
}

// Covers what TaskOutcome reads apart from "used", which the answer is not asked for. Only the
// field that kind names is meant to be filled; the schema says so in words but does not enforce
// it.
Json buildOutcomeSchema() {
    const Json skill = detail::_object({
        {"id", detail::_string(R"~(Folder-safe id: lowercase, hyphenated.)~")},
        {"name", detail::_string(R"~(Display name.)~")},
        {"description", detail::_string(R"~(One line on what the skill is for.)~")},
        {"body", detail::_string(R"~(The instructions themselves, in plain prose.)~")},
    });
    // The roles are a fixed list without the chief, so an answer that follows the schema cannot
    // ask for a second one.
    const Json bot = detail::_object({
        {"name", detail::_string(R"~(The name the person asked for, exactly as they gave it, and not one already on the team. Empty string when they did not name it — do NOT invent one: the board has a name for each kind of bot and will use it. Only fill this in when a name was actually asked for.)~")},
        {"role", enumText({"Production Support Analyst", "Developer", "Product Designer", "Scrum Master", "Tester"},
                          R"~(What kind of worker it is. Chief of Staff is not available.)~")},
    });
    const Json task = detail::_object({
        {"title", detail::_string(R"~(A short title, the way it should read on the board.)~")},
        {"body", detail::_string(R"~(The whole requirements, in the four sections the board writes them in: What needs doing, Dev complete when, What needs testing, Testing complete when. Written for a bot that has read nothing else — not a reference back to this task or its notes.)~")},
        {"assignTo", detail::_string(R"~(The id of the bot that should do it, or an empty string to leave it to whoever takes work from that column. Yourself is the usual answer for work that continues what you just did.)~")},
        {"testingRequired", detail::_boolean(R"~(True when another bot should check the work afterwards, which sends it to Review rather than straight to Done.)~")},
    });
    // kind is a plain text rather than a fixed list, and readKind turns unknown words into work.
    // For tasks, the short "in order" describes the array itself, and the longer text describes
    // the nullable field around it.
    return detail::_object({
        {"kind", detail::_string(R"~("plugin" when the task needs a connection to a service, "skill" when it needs a written procedure for a bot to follow, "bot" when the task asks for a new teammate, "tasks" when the task was to work out what work should follow and your answer is that list — the board files them for you, in order, each waiting on the one before it, and this is the ONLY way work you propose actually gets done, "work" when the task is something to carry out now with the tools you have — checking something, sending something, fetching something. Fill in exactly the one field the kind names, and leave the rest null.)~")},
        {"summary", detail::_string(R"~(What you did and what came of it, for the task history. When kind is "work", say what you actually found or sent, with the real numbers — not what you intended to do. If it runs longer than about three sentences, lay it out rather than writing one block of prose: a plain sentence first saying what the answer is, then the detail as a bulleted list, or a numbered one where the order matters. Start each point with the thing it is about in **bold**. Put __underline__ round the single thing that must not be missed, once at most. Rows go in a markdown table. Bold, underline, bullets, numbers and tables are the only marks that are drawn — headings, links, code fences and backticks appear as the characters themselves, so do not use them. A short answer stays a short sentence: laying out three points that were really one line reads as padding.)~")},
        {"failed", detail::_boolean(R"~(true when the work did NOT get done — a recording that stopped partway, a site that would not let you in, a command that came back with an error, anything the task asked for that you could not produce. Reporting what went wrong in the summary is not the same as setting this: the board reads THIS, and a task left at false goes to the done column as finished work. If you are about to describe a failure, this is true. false only when the task asked for something and you actually produced it.)~")},
        {"error", detail::_string(R"~(When failed is true, the one line explaining why, for the board to show on the card — "the recording stopped at step 2 of 70: Facebook asked for a login". Empty string when failed is false.)~")},
        {"server", detail::_nullable(draftSchema(), R"~(The server, when kind is "plugin". Otherwise null.)~")},
        {"skill", detail::_nullable(skill, R"~(The skill, when kind is "skill". Otherwise null.)~")},
        {"bot", detail::_nullable(bot, R"~(The teammate, when kind is "bot". Otherwise null.)~")},
        {"tasks", detail::_nullable(detail::_array(task, "in order"),
                            R"~(The tasks to file, when kind is "tasks", in the order they must happen — each is filed waiting on the one before it, so they run one after another without anyone starting them. Otherwise null.)~")},
        {"remember", detail::_array(memorySchema(), R"~(What this run taught you that is worth having next time, or an empty array: how a system actually behaves, a shape the docs got wrong, a preference the person has stated. Not a summary of the task, which is already on the task.)~")},
    });
}

}  // namespace

// Building this one calls draftSchema and memorySchema, so their statics are filled on the way.
// Neither may call back here, because re-entering a static that is still being initialised is
// undefined behaviour.
const Json& outcomeSchema() {
    static const Json schema = buildOutcomeSchema();
    return schema;
}

const Json& memorySchema() {
    static const Json schema = buildMemorySchema();
    return schema;
}

// Built once, on the first call, even when several threads arrive together. Later calls return the
// same constant object, so a caller that wants a changed schema has to copy it.
const Json& draftSchema() {
    static const Json schema = buildDraftSchema();
    return schema;
}

}  // namespace velka
