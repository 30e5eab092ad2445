/*
 * Works out what a settings request does to a snapshot of the board and words the reply.
 * applySetting tidies the fields, refuses those the area does not take, then hands over to one
 * function per area. That function looks things up by the finding rule in _find and returns either
 * a refusal sentence alone or a sentence with the new state. The snapshot is only read and changes
 * are built in copies, so nothing happens to the board until the caller stores the result. The
 * remaining functions convert enum values to and from text and limit view sizes.
 */
#include "model/settings.hpp"

#include "model/slugs.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velka {

namespace {

// ---- the request's fields ----

// The tidied fields: keys lower-cased and trimmed, values trimmed, in the order written.
class Fields {
public:
    // Expects entries that went through _tidy. Lookups compare keys exactly, so a key with
    // capitals or outer spaces would not be found.
    explicit Fields(SettingFields entries) : _entries(std::move(entries)) {}

    const SettingFields& entries() const { return _entries; }
    bool empty() const { return _entries.empty(); }
    // The key is there, whatever its value.
    bool has(std::string_view key) const { return find(key) != nullptr; }
    // The key is there with a value that is not empty.
    bool given(std::string_view key) const {
        const std::string* v = find(key);
        return v && !v->empty();
    }
    // The value, or the empty text when the key is not there.
    std::string value(std::string_view key) const {
        const std::string* v = find(key);
        return v ? *v : std::string();
    }
    // A missing key and an empty value both give nothing here, so an empty value leaves a setting
    // as it was. Where a person may clear a text, such as a brief, the callers test has and read
    // value instead.
    std::optional<std::string> givenValue(std::string_view key) const {
        if (!given(key)) return std::nullopt;
        return value(key);
    }

private:
    // The pointer leads into _entries, so it is valid only while this object lives. Null means the
    // key is absent, which is how has tells absent from empty.
    const std::string* find(std::string_view key) const {
        for (const auto& [k, v] : _entries)
            if (k == key) return &v;
        return nullptr;
    }
    SettingFields _entries;
};

// Makes each key unique, which lets Fields stop at the first match.
Fields _tidy(const SettingFields& fields) {
    SettingFields out;
    for (const auto& [key, value] : fields) {
        std::string k = trimJs(lowerUnicode(key));
        std::string v = trimJs(value);
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == k; });
        // A repeated key keeps its first place but takes the last value: "Name" = "Ann" followed
        // by "name " = "Bea" leaves one entry, name = "Bea".
        if (same != out.end()) same->second = std::move(v);
        else out.emplace_back(std::move(k), std::move(v));
    }
    return Fields(std::move(out));
}

// The fields an area takes, in the order the refusal in applySetting lists them. The keys must be
// lower case, because they are compared with tidied keys.
const std::vector<std::string_view>& fieldNamesOf(Area area) {
    static const std::vector<std::string_view> me{"name"};
    static const std::vector<std::string_view> role{"name", "category", "description", "brief", "takes from", "leaves in"};
    static const std::vector<std::string_view> bot{"name", "category", "role", "brief", "color", "runner", "cli", "model"};
    static const std::vector<std::string_view> column{"name", "position"};
    static const std::vector<std::string_view> skill{"name", "description", "when", "body"};
    switch (area) {
        case Area::me: return me;
        case Area::role: return role;
        case Area::bot: return bot;
        case Area::column: return column;
        case Area::skill: return skill;
    }
    return me;
}

// Field names a bot also takes without any message listing them.
constexpr std::array<std::string_view, 4> kMoreBotFields{"robot", "colour", "takes from", "leaves in"};

// Returns the keys the area does not take, in the order written. For a bot the names in
// kMoreBotFields pass too. "takes from" and "leaves in" have to pass here so that _changeBot can
// answer that these belong to the role.
std::vector<std::string> _unknownFields(Area area, const Fields& fields) {
    const auto& known = fieldNamesOf(area);
    std::vector<std::string> unknown;
    for (const auto& [key, value] : fields.entries()) {
        bool isKnown = std::find(known.begin(), known.end(), key) != known.end();
        if (area == Area::bot && !isKnown)
            isKnown = std::find(kMoreBotFields.begin(), kMoreBotFields.end(), key) != kMoreBotFields.end();
        if (!isKnown) unknown.push_back(key);
    }
    return unknown;
}

// ---- outcomes ----

SettingOutcome _yes(std::string message, Change change) { return SettingOutcome{std::move(message), std::move(change)}; }
// The absent change is what marks a refusal for the caller; the message alone does not tell the
// two outcomes apart.
SettingOutcome _no(std::string message) { return SettingOutcome{std::move(message), std::nullopt}; }


template <typename T>
std::string namesOf(const std::vector<T>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    return joinText(names, ", ");
}

template <typename T>
std::vector<std::string> idsOf(const std::vector<T>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

// Keeps the order of the list. Matching is by id, so the replacement may carry a new name. An
// unknown id gives back an equal copy.
template <typename T>
std::vector<T> replacedById(const std::vector<T>& items, const std::string& id, const T& replacement) {
    std::vector<T> out;
    for (const auto& item : items) out.push_back(item.id == id ? replacement : item);
    return out;
}

template <typename T>
std::vector<T> withoutId(const std::vector<T>& items, const std::string& id) {
    std::vector<T> out;
    for (const auto& item : items)
        if (item.id != id) out.push_back(item);
    return out;
}

// Takes the list by value, so the caller's list, usually the one in the snapshot, stays as it was.
template <typename T>
std::vector<T> withLast(std::vector<T> items, T item) {
    items.push_back(std::move(item));
    return items;
}

// ---- the finding rule ----

std::string _plain(std::string_view text) {
    std::string out;
    for (char c : lowerUnicode(text))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    return out;
}

// The finding rule: a full match on name or id first, then the start of a name. Returns a copy of
// the item, so changing the result does not touch the list.
template <typename T>
std::optional<T> _find(const std::vector<T>& items, std::string_view text) {
    std::string query = _plain(text);
    // Full matches are tried over the whole list before prefixes. With "Developer" listed before
    // "Dev", the text "dev" still finds "Dev".
    for (const auto& item : items)
        if (_plain(item.name) == query || _plain(item.id) == query) return item;
    // One or two characters are too little to guess from and must match in full: "re" does not
    // find "Reviewer", but "rev" does.
    if (query.size() <= 2) return std::nullopt;
    // When several names start with the query, the first in list order wins. Ids are not matched
    // by their start.
    for (const auto& item : items)
        if (startsWith(_plain(item.name), query)) return item;
    return std::nullopt;
}

std::optional<Role> _findRole(const std::vector<Role>& roles, std::string_view text) { return _find(roles, text); }
std::optional<Bot> _findBot(const std::vector<Bot>& bots, std::string_view text) { return _find(bots, text); }
std::optional<Column> _findColumn(const std::vector<Column>& columns, std::string_view text) {
    return _find(columns, text);
}
std::optional<Skill> _findSkill(const std::vector<Skill>& skills, std::string_view text) { return _find(skills, text); }
std::optional<Category> _findCategory(const std::vector<Category>& categories, std::string_view text) {
    return _find(categories, text);
}

// ---- me ----

SettingOutcome _changeMe(const BoardNow& board, Operation operation, const Fields& fields) {
    // The person always exists and is single, so adding and deleting make no sense here.
    if (operation != Operation::update) return _no("There is one of you: it can only be updated.");
    auto name = fields.givenValue("name");
    if (!name) return _no("Nothing to change. Give a name.");
    // MeChange holds the whole person, so the avatar has to be copied over from the snapshot.
    return _yes("You are " + *name + " now.", MeChange{*name, board.me.avatar});
}

// ---- roles ----

std::optional<std::string> _columnId(const std::vector<Column>& columns, std::string_view text) {
    if (auto column = _findColumn(columns, text)) return column->id;
    return std::nullopt;
}

// Turns the text into the category id a role stores, or nothing when no category fits.
std::optional<std::string> _categoryIdFor(const std::vector<Category>& categories, std::string_view text) {
    // The word "all" is tested before the lookup. Otherwise the prefix rule could hand back a
    // category such as "Allocation" for it.
    if (lowerUnicode(trimJs(text)) == "all") return std::string("all");
    if (auto category = _findCategory(categories, text)) return category->id;
    return std::nullopt;
}

// A built role, or the sentence that refuses it.
using RoleOrRefusal = std::variant<Role, std::string>;

// Serves both adding and updating. Without an existing role, unmentioned fields get defaults from
// the board; with one, they keep its values. The first field that cannot be resolved ends the work
// with its refusal sentence.
RoleOrRefusal _roleFrom(const Fields& fields, const std::vector<Column>& columns,
                        const std::vector<Category>& categories, const std::optional<Role>& existing) {
    std::string name = fields.givenValue("name").value_or(existing ? existing->name : std::string());
    if (name.empty()) return std::string("A role needs a name.");

    // A new role takes its work from the first column and leaves it in the last. With the columns
    // To do, Doing and Done, start is the id of To do and done the id of Done. A board without
    // columns falls back to fixed ids.
    std::string start = existing ? existing->start : (columns.empty() ? std::string("todo") : columns.front().id);
    if (auto takesFrom = fields.givenValue("takes from")) {
        auto id = _columnId(columns, *takesFrom);
        if (!id) return "There is no " + inQuotes(*takesFrom) + " column.";
        start = *id;
    }
    std::string done = existing ? existing->done : (columns.empty() ? std::string("done") : columns.back().id);
    if (auto leavesIn = fields.givenValue("leaves in")) {
        auto id = _columnId(columns, *leavesIn);
        if (!id) return "There is no " + inQuotes(*leavesIn) + " column.";
        done = *id;
    }
    // A new role falls into the first category, or has an empty category id when there are none.
    std::string category =
        existing ? existing->categoryId : (categories.empty() ? std::string() : categories.front().id);
    if (auto named = fields.givenValue("category")) {
        auto id = _categoryIdFor(categories, *named);
        if (!id) return "There is no " + inQuotes(*named) + " category.";
        category = *id;
    }

    Role role;
    // An existing id stays even when the name changes, so replacedById can still find the role.
    // For a new role this id is provisional: the taken ids are not known here, and _changeRole
    // sets the final one.
    role.id = existing ? existing->id : idFrom(name, {});
    role.name = name;
    // The chief role covers all categories, whatever category the request names.
    role.categoryId = (existing && existing->id == kChiefRoleId) ? std::string("all") : category;
    // Testing has rather than given lets an empty value clear the description; the same goes for
    // the brief below.
    role.description = fields.has("description") ? fields.value("description")
                                                 : (existing ? existing->description : std::string());
    role.brief = fields.has("brief") ? fields.value("brief") : (existing ? existing->brief : std::string());
    role.start = start;
    role.done = done;
    return role;
}

SettingOutcome _changeRole(const BoardNow& board, Operation operation, const std::string& name,
                           const Fields& fields) {
    if (operation == Operation::add) {
        auto built = _roleFrom(fields, board.columns, board.categories, std::nullopt);
        if (auto* refusal = std::get_if<std::string>(&built)) return _no(*refusal);
        Role role = std::get<Role>(built);
        // The check uses the finding rule, so it is wider than equality: with a "Designer" role
        // present, "Design" is refused as well.
        if (_findRole(board.roles, role.name)) return _no("There is already a " + role.name + " role.");
        // Replaces the provisional id with one that is unique among the board's roles.
        role = role.copyWith(idFrom(role.name, idsOf(board.roles)));
        return _yes("Added the " + role.name + " role.", RolesChange{withLast(board.roles, role)});
    }

    auto found = _findRole(board.roles, name);
    if (!found)
        return _no("There is no " + inQuotes(name) + " role. The roles are: " + namesOf(board.roles) + ".");

    if (operation == Operation::delete_) {
        if (found->id == kChiefRoleId) return _no("The chief of staff role cannot be removed.");
        // A bot stores its role by name, not by id, so holders are found by comparing names. The
        // role can go only when nobody holds it.
        std::vector<std::string> holders;
        for (const auto& bot : board.bots)
            if (bot.role == found->name) holders.push_back(bot.name);
        if (!holders.empty())
            return _no(joinText(holders, " and ") + " still " + (holders.size() == 1 ? "holds" : "hold") +
                       " that role, so it cannot go yet.");
        return _yes("Removed the " + found->name + " role.", RolesChange{withoutId(board.roles, found->id)});
    }

    // Passing the found role makes every field the request leaves out keep its present value.
    auto built = _roleFrom(fields, board.columns, board.categories, found);
    if (auto* refusal = std::get_if<std::string>(&built)) return _no(*refusal);
    return _yes("Changed the " + found->name + " role.",
                RolesChange{replacedById(board.roles, found->id, std::get<Role>(built))});
}

// ---- skills ----

std::vector<std::string> _words(std::string_view text) {
    // Splits at commas, trims each piece and drops empty ones: "deploy, , release" gives "deploy"
    // and "release", and an empty text gives an empty list.
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string word = trimJs(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (!word.empty()) words.push_back(std::move(word));
        // Tested after the piece is stored, so the text behind the last comma is not lost.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return words;
}

SettingOutcome _changeSkill(const BoardNow& board, Operation operation, const std::string& requestName,
                            const Fields& fields) {
    if (operation == Operation::add) {
        // The name field wins over the name the request was addressed to, which serves as a
        // fallback.
        std::string name = fields.givenValue("name").value_or(requestName);
        if (name.empty()) return _no("A skill needs a name.");
        std::string body = fields.value("body");
        if (body.empty()) return _no("A skill with no instructions has nothing to tell a bot.");
        if (_findSkill(board.skills, name)) return _no("There is already a " + inQuotes(name) + " skill.");
        Skill skill;
        skill.id = idFrom(name, idsOf(board.skills));
        skill.name = name;
        skill.description = fields.value("description");
        skill.when = _words(fields.value("when"));
        skill.body = body;
        return _yes("Wrote the " + inQuotes(name) + " skill.", SkillsChange{withLast(board.skills, skill)});
    }

    auto found = _findSkill(board.skills, requestName);
    if (!found)
        return _no("There is no " + inQuotes(requestName) + " skill. They are: " + namesOf(board.skills) + ".");
    if (operation == Operation::delete_)
        return _yes("Deleted the " + inQuotes(found->name) + " skill.", SkillsChange{withoutId(board.skills, found->id)});
    // Only a request without any field is refused here. One field is enough to go on, even with an
    // empty value.
    if (fields.empty()) return _no("Nothing to change about " + inQuotes(found->name) + ".");

    // An empty name or "when" is left out of the changes, while an empty description or body is
    // put in and replaces the old text.
    SkillChanges changes;
    if (auto name = fields.givenValue("name")) changes.name = *name;
    if (auto when = fields.givenValue("when")) changes.when = _words(*when);
    if (fields.has("description")) changes.description = fields.value("description");
    if (fields.has("body")) changes.body = fields.value("body");
    Skill changed = found->copyWith(changes);
    return _yes("Changed the " + inQuotes(found->name) + " skill.",
                SkillsChange{replacedById(board.skills, found->id, changed)});
}

// ---- bots ----

const Bot* chiefOf(const std::vector<Bot>& bots) {
    // The returned pointer leads into the given list, so it must not outlive it. Null means the
    // board has no chief, and callers have to handle that.
    for (const auto& bot : bots)
        if (bot.id == kChiefId) return &bot;
    return nullptr;
}

// The fields are resolved before the operation is looked at, so a role, color or runner that does
// not exist refuses any operation, deleting included.
SettingOutcome _changeBot(const BoardNow& board, Operation operation, const std::string& requestName,
                          const Fields& fields) {
    std::optional<Role> role;
    if (auto named = fields.givenValue("role")) {
        role = _findRole(board.roles, *named);
        if (!role)
            return _no("There is no " + inQuotes(*named) + " role. The roles are: " + namesOf(board.roles) + ".");
    }

    std::optional<std::string> avatar;
    // The first of these keys with a value decides and the others are then ignored: with both
    // robot and color given, only robot counts.
    for (std::string_view key : {"robot", "color", "colour"}) {
        auto colour = fields.givenValue(key);
        if (!colour) continue;
        std::string wanted = _plain(*colour);
        for (const auto& image : botImages()) {
            // An image can be named by its id or by its label, compared in plain form but in full.
            // The prefix rule does not apply to colors.
            if (_plain(image.id) == wanted || _plain(image.label) == wanted) {
                avatar = image.id;
                break;
            }
        }
        // Reached with no avatar only when a color was given but matched nothing, so the answer
        // can list the labels that exist.
        if (!avatar) {
            std::vector<std::string> labels;
            for (const auto& image : botImages()) labels.push_back(image.label);
            return _no("There is no " + inQuotes(*colour) + " color. They are: " + joinText(labels, ", ") + ".");
        }
        break;
    }

    std::optional<Runner> runner;
    if (auto text = fields.givenValue("runner")) {
        // Only case is forgiven for a runner; the word itself must be exact.
        std::string lowered = lowerUnicode(*text);
        if (lowered == "api") runner = Runner::api;
        else if (lowered == "cli") runner = Runner::cli;
        else if (lowered == "local") runner = Runner::local;
        else return _no("A bot runs through \"api\", \"cli\" or \"local\".");
    }

    auto name = fields.givenValue("name");
    // Uses has, so an empty brief counts as a change and clears the text. The name, cli and model
    // beside it ignore empty values.
    auto brief = fields.has("brief") ? std::optional<std::string>(fields.value("brief")) : std::nullopt;
    auto cli = fields.givenValue("cli");
    auto model = fields.givenValue("model");

    // These two fields passed the unknown-field check only to get this answer. Empty values are
    // let through and have no effect.
    if (fields.given("takes from") || fields.given("leaves in"))
        return _no("Where a bot works comes from its role, so change it on the " + (role ? role->name : "role") +
                   " role rather than on the bot.");

    switch (operation) {
        case Operation::add: {
            // The role is required because the name, category, robot and columns of a new bot are
            // all derived from it.
            if (!role) return _no("A new bot needs a role. Which one is it?");
            std::vector<std::string> names;
            for (const auto& bot : board.bots) names.push_back(bot.name);
            // Without a given name, one is made from the role, with the names in use passed along.
            std::string botName = name.value_or(defaultBotName(board.roles, role->id, names));
            if (_findBot(board.bots, botName)) return _no("There is already a bot called " + botName + ".");
            // A new bot copies the chief's provider, model, runner and cli unless the request
            // gives its own values; the provider has no field and comes from the chief alone.
            // Without a chief the fixed values below apply.
            const Bot* chief = chiefOf(board.bots);
            Bot bot;
            bot.id = idFrom(botName, idsOf(board.bots));
            bot.name = botName;
            bot.role = role->name;
            bot.categoryId = role->categoryId;
            bot.brief = brief.value_or("");
            bot.state = BotState::idle;
            bot.avatar = avatar.value_or(defaultRobotFor(role->id));
            bot.provider = chief ? chief->provider : std::string();
            bot.model = model.value_or(chief ? chief->model : std::string());
            bot.runner = runner.value_or(chief ? chief->runner : Runner::cli);
            bot.cli = cli.value_or(chief ? chief->cli : std::string("claude-code"));
            bot.machineId = "";
            // The columns are copied from the role, so the bot holds its own column ids from here
            // on.
            bot.startColumnId = role->start;
            bot.doneColumnId = role->done;
            return _yes("Added " + botName + ", " + role->name + ".", BotsChange{withLast(board.bots, bot)});
        }
        case Operation::update: {
            auto found = _findBot(board.bots, requestName);
            if (!found)
                return _no("There is no bot called " + inQuotes(requestName) + ". The team is: " + namesOf(board.bots) +
                           ".");
            // Each value is absent unless the request gave it, so this catches requests with no
            // fields and those with only empty values. An empty brief is the exception and goes
            // through.
            if (!name && !brief && !role && !avatar && !runner && !cli && !model)
                return _no("Nothing to change about " + found->name + ".");
            // Only name and role are fixed for the chief. The brief, avatar, runner, cli and model
            // may still change.
            if (found->id == kChiefId && (role || name))
                return _no("Velka's name and role are his own and cannot change.");
            BotChanges changes;
            changes.name = name;
            changes.brief = brief;
            changes.avatar = avatar;
            changes.runner = runner;
            changes.cli = cli;
            changes.model = model;
            // Role and columns have to change together, since a bot works where its role says.
            if (role) {
                changes.role = role->name;
                changes.startColumnId = role->start;
                changes.doneColumnId = role->done;
            }
            Bot changed = found->copyWith(changes);
            return _yes("Changed " + found->name + ".", BotsChange{replacedById(board.bots, found->id, changed)});
        }
        case Operation::delete_: {
            auto found = _findBot(board.bots, requestName);
            if (!found)
                return _no("There is no bot called " + inQuotes(requestName) + ". The team is: " + namesOf(board.bots) +
                           ".");
            if (found->id == kChiefId) return _no("Velka is the chief of staff and cannot be removed.");
            return _yes("Removed " + found->name + ".", BotsChange{withoutId(board.bots, found->id)});
        }
    }
    return _no("That is not a setting the board has.");
}

// ---- columns ----

// An index into `columns`, or the sentence that refuses the position.
using IndexOrRefusal = std::variant<std::size_t, std::string>;

// Turns a position into an insertion index from 0 to columns.size(), where the size itself means
// the end.
IndexOrRefusal _placeAt(const std::vector<Column>& columns, std::string_view position) {
    // Group 1 is the side, group 2 the column's name. The pattern is in lower case because the
    // text is lowered before the search.
    static const Regex _beside = Regex::constant(R"(^(before|after)\s+(.*)$)");
    std::string t = trimJs(lowerUnicode(position));
    if (t.empty() || t == "last" || t == "end") return columns.size();
    if (t == "first" || t == "start") return std::size_t{0};
    auto match = _beside.search(t);
    if (!match)
        return inQuotes(position) + " is not a position. Say first, last, or \"before Review\".";
    const std::string& rest = *match->groups[2];
    std::string wanted = _plain(rest);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // The name must match in full here, without the prefix rule. With To do, Doing and Review,
        // "before Review" gives 2 and "after Review" gives 3.
        if (_plain(columns[i].name) != wanted) continue;
        return *match->groups[1] == "before" ? i : i + 1;
    }
    return "There is no " + inQuotes(rest) + " column.";
}

SettingOutcome _changeColumn(const BoardNow& board, Operation operation, const std::string& requestName,
                             const Fields& fields, const Clock& clock) {
    const auto& columns = board.columns;
    if (operation == Operation::add) {
        std::string name = fields.givenValue("name").value_or(requestName);
        if (name.empty()) return _no("A column needs a name.");
        if (_findColumn(columns, name)) return _no("There is already a " + name + " column.");
        Column column;
        // The id comes from the time in milliseconds, not from the name. Passing in a fixed clock
        // makes the result predictable.
        column.id = "column-" + std::to_string(toMillis(clock.now()));
        column.name = name;
        column.tone = ColumnTone::progress;
        column.categoryId = std::nullopt;
        // A missing position and an empty one both put the column at the end.
        auto place = _placeAt(columns, fields.has("position") ? fields.value("position") : std::string("last"));
        if (auto* refusal = std::get_if<std::string>(&place)) return _no(*refusal);
        std::vector<Column> out = columns;
        // The index is at most the list's size, so the insertion point is valid, and the size
        // appends. The cast is there because iterator offsets are signed.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::get<std::size_t>(place)), column);
        return _yes("Added the " + name + " column.", ColumnsChange{out});
    }

    auto found = _findColumn(columns, requestName);
    if (!found)
        return _no("There is no " + inQuotes(requestName) + " column. They are: " + namesOf(columns) + ".");

    if (operation == Operation::delete_) {
        // Checked before the search below, which needs a second column to name.
        if (columns.size() < 2) return _no("The board needs at least one column.");
        std::string elsewhere;
        // Finds the first column that stays. Of To do, Doing and Done, removing To do names Doing,
        // and removing Done names To do.
        for (const auto& column : columns) {
            if (column.id == found->id) continue;
            elsewhere = column.name;
            break;
        }
        return _yes("Removed the " + found->name + " column. Anything in it moved to " + elsewhere + ".",
                    ColumnsChange{withoutId(columns, found->id)});
    }

    Column changed = found->copyWith(ColumnChanges{.name = fields.givenValue("name")});
    std::vector<Column> out = replacedById(columns, found->id, changed);
    if (auto position = fields.givenValue("position")) {
        // The column is taken out before the position is worked out, so the index counts only the
        // others. Moving To do "after Review" among To do, Doing and Review searches Doing and
        // Review, gives 2 and ends as Doing, Review, To do.
        out = withoutId(out, found->id);
        auto place = _placeAt(out, *position);
        if (auto* refusal = std::get_if<std::string>(&place)) return _no(*refusal);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::get<std::size_t>(place)), changed);
    }
    // An empty name or position counts as not given, so a request with only those ends here and
    // the copy in out is dropped.
    if (!fields.given("name") && !fields.given("position"))
        return _no("Nothing to change about " + found->name + ".");
    return _yes("Changed the " + found->name + " column.", ColumnsChange{out});
}

}  // namespace

// These words are also what tryParseArea accepts and what refusals show, so changing one changes
// the accepted input too.
std::string_view nameOf(Area area) {
    switch (area) {
        case Area::me: return "me";
        case Area::role: return "role";
        case Area::bot: return "bot";
        case Area::column: return "column";
        case Area::skill: return "skill";
    }
    return "me";
}

std::string_view nameOf(Operation operation) {
    switch (operation) {
        case Operation::add: return "add";
        case Operation::update: return "update";
        case Operation::delete_: return "delete";
    }
    return "update";
}

std::optional<Area> tryParseArea(std::string_view text) {
    // A new area must be added to this list as well, or its name will not parse.
    for (Area area : {Area::me, Area::role, Area::bot, Area::column, Area::skill})
        if (nameOf(area) == text) return area;
    return std::nullopt;
}

std::optional<Operation> tryParseOperation(std::string_view text) {
    for (Operation operation : {Operation::add, Operation::update, Operation::delete_})
        if (nameOf(operation) == text) return operation;
    return std::nullopt;
}

SettingOutcome applySetting(const BoardNow& board, const SettingRequest& request, const Clock& clock) {
    // Tidying comes first because the known field names are in lower case and are compared
    // exactly.
    Fields fields = _tidy(request.fields);
    std::string name = trimJs(request.name);
    auto unknown = _unknownFields(request.area, fields);
    // One unknown field refuses the whole request, so a misspelt field does not lead to a partial
    // change. The answer lists the fields the area has.
    if (!unknown.empty()) {
        const auto& known = fieldNamesOf(request.area);
        return _no("A " + std::string(nameOf(request.area)) + " has no " + joinText(unknown, " or ") +
                   ". It has: " + joinText(std::vector<std::string>(known.begin(), known.end()), ", ") + ".");
    }
    switch (request.area) {
        case Area::me: return _changeMe(board, request.operation, fields);
        case Area::role: return _changeRole(board, request.operation, name, fields);
        case Area::bot: return _changeBot(board, request.operation, name, fields);
        case Area::column: return _changeColumn(board, request.operation, name, fields, clock);
        case Area::skill: return _changeSkill(board, request.operation, name, fields);
    }
    return _no("That is not a setting the board has.");
}

std::optional<Role> findNamedRole(const std::vector<Role>& roles, std::string_view text) {
    return _findRole(roles, text);
}

std::optional<Bot> findNamedBot(const std::vector<Bot>& bots, std::string_view text) { return _findBot(bots, text); }

// A plain identifier for the panel; labelOf gives the capitalised form for display.
std::string_view nameOf(ZoomPanel panel) {
    switch (panel) {
        case ZoomPanel::bots: return "bots";
        case ZoomPanel::board: return "board";
        case ZoomPanel::chat: return "chat";
    }
    return "board";
}

std::string_view labelOf(ZoomPanel panel) {
    switch (panel) {
        case ZoomPanel::bots: return "Bots";
        case ZoomPanel::board: return "Board";
        case ZoomPanel::chat: return "Chat";
    }
    return "Board";
}

double clampZoom(double factor) {
    // std::clamp would hand a NaN straight back, since every comparison with it is false.
    if (!std::isfinite(factor)) return 1.0;
    return std::clamp(factor, 0.75, 1.5);
}

double clampSidebar(double width, double available) {
    // A width or window size that is not a number counts as nothing, so the view never
    // receives one.
    if (std::isnan(available)) available = 0;
    if (std::isnan(width)) width = 0;
    // The lower limit of 0 keeps the range in order, which std::clamp requires. An available size
    // of 5 gives 0, not -4. With 800 available the limit is 791, so a width of 900 becomes 791.
    double upper = std::max(available - 9, 0.0);
    double clamped = std::clamp(width, 0.0, upper);
    // Only reached with an infinite value when width and available are both infinite, as a finite
    // limit has already cut an infinite width.
    if (!std::isfinite(clamped)) return 0.0;
    return std::round(clamped);
}

}  // namespace velka
