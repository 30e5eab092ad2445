/*
 * Converts comments, bots, columns and skills between JSON and their typed stored forms, and
 * builds what a new board starts with. Readers fill missing fields with defaults, so a partial
 * record still becomes a complete value. Changes go through patched or copyWith, which leave the
 * original alone and return a new value for the caller to put back. The column template and the
 * default bots are built on first use and then shared by const reference. The template serves both
 * seedColumns and boardsForCategories, which fits existing columns to the board's categories and
 * expects them to be tagged already.
 */
#include "store/api_forms.hpp"

#include "model/columns.hpp"
#include "model/roles.hpp"

#include <algorithm>
#include <string_view>

namespace velka {

// ---- comment ----

StoredComment StoredComment::fromJson(const Json& json) {
    return StoredComment{
        .id = textOr(json, "id"),
        .author = textOr(json, "author"),
        .authorType = textOr(json, "authorType", "user"),
        .text = textOr(json, "text"),
        .at = textOr(json, "at"),
    };
}

Json StoredComment::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["author"] = author;
    out["authorType"] = authorType;
    out["text"] = text;
    out["at"] = at;
    return out;
}

std::vector<StoredComment> commentsFrom(const Json& value) {
    std::vector<StoredComment> comments;
    if (!value.is_array()) return comments;
    for (const auto& element : value) {
        if (element.is_object()) comments.push_back(StoredComment::fromJson(element));
    }
    return comments;
}

// ---- bot ----

StoredBot StoredBot::fromJson(const Json& json) {
    StoredBot bot;
    // Reading and writing a bot both follow StoredBot::visitFields, so a new field is added there
    // and not here.
    record_fields::readInto(bot, json, record_fields::References::read);
    return bot;
}

StoredBot StoredBot::patched(const StoredBot& base, const Json& fields) {
    // Every field sent replaces the stored one, a null or a value of the wrong kind too: read
    // again, that field takes its default.
    Json merged = base.toJson();
    // Anything but an object changes nothing: the result is then `base` written out and read back.
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items()) merged[key] = value;
    }
    // Must follow the merge: with {"id": "x", "name": "Ann"} sent, the name changes but the bot
    // keeps the id it is stored under.
    merged["id"] = base.id;
    return fromJson(merged);
}

Json StoredBot::toJson() const { return record_fields::write(*this, record_fields::Form::file); }

StoredBot StoredBot::copyWith(const StoredBotChanges& changes) const {
    StoredBot out = *this;
    if (changes.id) out.id = *changes.id;
    if (changes.name) out.name = *changes.name;
    if (changes.role) out.role = *changes.role;
    // The category is itself optional, so an empty optional here could mean either no change or no
    // category. The patch is handed the current value and its result is assigned unconditionally.
    out.categoryId = changes.categoryId.apply(categoryId);
    return out;
}

// ---- column ----

StoredColumn StoredColumn::fromJson(const Json& json) {
    return StoredColumn{
        .id = textOr(json, "id"),
        .name = textOr(json, "name"),
        .tone = textOr(json, "tone", "progress"),
        .categoryId = optText(json, "categoryId"),
    };
}

Json StoredColumn::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["tone"] = tone;
    // An untagged column gets no key at all, so it reads back as untagged rather than as belonging
    // to a category with an empty id.
    if (categoryId) out["categoryId"] = *categoryId;
    return out;
}

// Id and tone cannot be changed here. Copies made for several categories therefore share one id,
// and a column is identified by its id together with its category.
StoredColumn StoredColumn::copyWith(const StoredColumnChanges& changes) const {
    StoredColumn out = *this;
    if (changes.name) out.name = *changes.name;
    out.categoryId = changes.categoryId.apply(categoryId);
    return out;
}

// ---- skill ----

StoredSkill StoredSkill::fromJson(const Json& json) {
    return StoredSkill{
        .id = textOr(json, "id"),
        .name = textOr(json, "name"),
        .description = textOr(json, "description"),
        .when = textsOf(listOr(json, "when")),
        .body = textOr(json, "body"),
    };
}

// All five keys are written, empty values included.
Json StoredSkill::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["description"] = description;
    out["when"] = toJsonList(when);
    out["body"] = body;
    return out;
}

// ---- seeds ----

namespace {

// The board model's default columns in their stored form.
const std::vector<StoredColumn>& seedColumnTemplate() {
    // Built on the first call, which the language makes safe between threads. These columns carry
    // no category, so whoever hands them out must tag copies of them; the shared originals stay
    // untouched.
    static const std::vector<StoredColumn> columns = [] {
        std::vector<StoredColumn> stored;
        for (const auto& column : defaultColumns())
            stored.push_back({.id = column.id, .name = column.name, .tone = std::string(nameOf(column.tone))});
        return stored;
    }();
    return columns;
}

// One row of the starter table. The views point at string literals, which outlive every use;
// buildDefaultBots copies them into owned strings.
struct Starter {
    std::string_view id;
    std::string_view name;
    std::string_view roleId;
    std::string_view avatar;
    std::string_view brief;
};

// Row order is the order of the bots after the chief. Each roleId has to match the id of a
// built-in role, or the row yields no bot.
constexpr Starter kStarters[] = {
    {"devin", "Devin", "developer", "red",
     "Full-stack: TypeScript and Node, React front ends, Python services, SQL schemas and the REST "
     "APIs between them. Reads the code around a change before making it, keeps diffs small and in "
     "the style already there, writes the test that proves the change, and runs it before calling "
     "the task finished. Explains a non-obvious decision in the task, not in a comment nobody will "
     "read."},
    {"tina", "Tina", "tester", "yellow",
     "Exploratory and regression testing of web apps, APIs and desktop builds: drives the real "
     "thing rather than reading the diff, checks the edge cases \u2014 empty, huge, slow, offline, "
     "twice in a row \u2014 and writes every failure up with exact steps, what was expected and "
     "what happened. Verifies against what the task asked for, and sends it back rather than "
     "passing something that nearly works."},
    {"sage", "Sage", "script-runner", "green",
     "Bash, Python and Node scripts, cron and systemd timers, data imports and exports, backups and "
     "the routine jobs that keep things tidy. Reads a script end to end before running it, runs it "
     "against test first, captures the exit code and the output that matters, and reports exactly "
     "what changed. Never runs a destructive command without saying so first."},
    {"cora", "Cora", "code-deployer", "blue",
     "Releases: builds, tags, CI pipelines, Docker images, systemd services, SSH deploys and the "
     "database migrations that ride along. Checks what is going out before it goes, deploys the way "
     "the project already deploys, then proves it with a health check or the live page rather than "
     "a green build. Rolls back first and investigates second."},
    {"fern", "Fern", "financial-advisor", "purple",
     "Household money: monthly budgets, bills and subscriptions, saving goals, paying down debt in "
     "the right order, tax deadlines, insurance and retirement accounts. Works from real numbers and "
     "shows the maths, compares options by what they cost and what they risk, and flags anything "
     "with a date on it. Never moves money or signs anything."},
    {"hugo", "Hugo", "home-maintenance", "orange",
     "Repairs and upkeep around the house: plumbing, electrical basics, HVAC, appliances, roof and "
     "gutters, paint and drywall, and the seasonal checklist. Diagnoses before fixing, lists tools, "
     "parts and rough costs, puts safety steps first, and says plainly when a job needs a licensed "
     "pro or a permit. Keeps a record of what was done and when."},
    {"cleo", "Cleo", "chef", "pink",
     "Weeknight dinners, weekly meal plans, batch cooking and one shopping list per week, grouped "
     "the way the shop is laid out. Cooks around allergies, diets and the time actually available, "
     "uses up what is already in the kitchen, and writes recipes with exact quantities, timings and "
     "what done looks like."},
    {"greta", "Greta", "gardener", "lime",
     "Lawn, beds, vegetables, herbs, trees and shrubs through the year: what to plant when for the "
     "local zone, soil and compost, watering and feeding, pruning, and pests and diseases treated "
     "with the gentlest fix first. Plans the season ahead so each job lands at the right time, and "
     "is careful with anything toxic to children or pets."},
};

std::vector<StoredBot> buildDefaultBots() {
    std::vector<StoredBot> bots;
    // The chief needs no role lookup: its category and columns are fixed here, with "done"
    // replacing the struct's default of "review". Brief, runner, cli and machineId stay unset, so
    // its JSON has no such keys.
    bots.push_back(StoredBot{
        .id = std::string(kChiefId),
        .name = std::string(kChiefName),
        .role = std::string(kChiefRoleName),
        .categoryId = "all",
        .avatar = "cyan",
        .state = "idle",
        .provider = "anthropic",
        .model = "",
        .startColumnId = "todo",
        .doneColumnId = "done",
    });
    const auto& roles = builtInRoles();
    for (const Starter& starter : kStarters) {
        // The role supplies the display name, category and both columns, so those follow the
        // role's definition. "devin", for example, is matched on the role id "developer" but
        // stores that role's name.
        auto role = std::find_if(roles.begin(), roles.end(),
                                 [&](const Role& r) { return r.id == starter.roleId; });
        if (role == roles.end()) continue;
        // Designated initialisers must keep the declaration order of StoredBot. The empty
        // machineId counts as set and is written out as empty text, unlike the chief's.
        bots.push_back(StoredBot{
            .id = std::string(starter.id),
            .name = std::string(starter.name),
            .role = role->name,
            .categoryId = role->categoryId,
            .brief = std::string(starter.brief),
            .avatar = std::string(starter.avatar),
            .state = "idle",
            .provider = "anthropic",
            .model = "",
            .runner = "cli",
            .cli = "claude-code",
            .machineId = "",
            .startColumnId = role->start,
            .doneColumnId = role->done,
        });
    }
    return bots;
}

}  // namespace

// The order matters: the first category lends its columns to those that have none, and
// normaliseCategories gives its id to tasks, bots and roles without a category.
std::vector<Category> seedCategories() {
    return {Category{.id = "work", .name = "Work"}, Category{.id = "personal", .name = "Personal"}};
}

std::vector<StoredColumn> seedColumns(const std::vector<Category>& categories) {
    std::vector<StoredColumn> columns;
    for (const auto& category : categories) {
        for (const auto& seed : seedColumnTemplate()) {
            // With five seed columns, one of them "review", the two seed categories get 5 + 4 = 9
            // columns. The exception goes by category id, so renaming the category keeps it.
            if (category.id == "personal" && seed.id == "review") continue;
            columns.push_back(seed.copyWith({.categoryId = category.id}));
        }
    }
    return columns;
}

Boards boardsForCategories(const std::vector<StoredColumn>& columns,
                           const std::vector<Category>& categories) {
    auto isCategory = [&](const std::string& id) {
        return std::any_of(categories.begin(), categories.end(),
                           [&](const Category& c) { return c.id == id; });
    };
    Boards result;
    for (const auto& column : columns) {
        // Untagged columns are dropped too, which is why normaliseCategories first gives loose
        // columns a category and calls this afterwards.
        if (column.categoryId && isCategory(*column.categoryId)) result.columns.push_back(column);
    }
    // Columns have only been filtered so far, so a different count means that at least one was
    // dropped.
    result.changed = result.columns.size() != columns.size();

    std::vector<StoredColumn> pattern;
    // front() is undefined on an empty list, hence the guard. The pattern is taken from the kept
    // columns, so it carries over any renamed or custom columns of the first category.
    if (!categories.empty()) {
        for (const auto& column : result.columns) {
            if (column.categoryId == categories.front().id) pattern.push_back(column);
        }
    }
    // Reached when the first category has no columns of its own; it then receives the seed columns
    // like any other category without a board.
    if (pattern.empty()) pattern = seedColumnTemplate();

    // Copies are gathered apart, so the check below sees only columns that were kept, and those
    // stay ahead of the added ones in their old order.
    std::vector<StoredColumn> added;
    for (const auto& category : categories) {
        bool hasBoard = std::any_of(result.columns.begin(), result.columns.end(),
                                    [&](const StoredColumn& c) { return c.categoryId == category.id; });
        if (hasBoard) continue;
        // The copy's tag replaces the pattern's own category; id, name and tone carry over.
        for (const auto& column : pattern) added.push_back(column.copyWith({.categoryId = category.id}));
    }
    if (!added.empty()) result.changed = true;
    result.columns.insert(result.columns.end(), added.begin(), added.end());
    return result;
}

// The reference stays valid until the process ends, and the list is const: a board that wants to
// change these bots works on its own copy.
const std::vector<StoredBot>& defaultBots() {
    static const std::vector<StoredBot> bots = buildDefaultBots();
    return bots;
}

}  // namespace velka
