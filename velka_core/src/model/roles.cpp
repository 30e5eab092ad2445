/*
 * Supplies a board's worker roles, answers lookups on them, and picks a first name for a new bot.
 * The lookups keep no state of their own: each works on the list it is handed, and the one shared
 * object is the constant built-in list. An empty list is swapped for the built-in one only by
 * rolesOrBuiltIn and defaultRole; the other lookups simply find nothing in it, so a caller passes
 * the board's list through rolesOrBuiltIn first. Where a lookup takes the first match, list order
 * decides between duplicates. Role and StoredRole convert field by field and write their JSON
 * through one helper.
 */
#include "model/roles.hpp"

#include "base/text.hpp"

#include <array>
#include <set>

namespace velka {

namespace {

// Role and StoredRole both write through here, which keeps their JSON the same. All seven
// parameters are strings, so two swapped arguments would still compile and put values under the
// wrong keys; keep the order of the callers and the signature in step.
Json roleJson(const std::string& id, const std::string& name, const std::string& categoryId,
              const std::string& description, const std::string& brief, const std::string& start,
              const std::string& done) {
    // Every key is written even when its text is empty, so a reader of this JSON never has to tell
    // a missing field from an empty one.
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["categoryId"] = categoryId;
    out["description"] = description;
    out["brief"] = brief;
    out["start"] = start;
    out["done"] = done;
    return out;
}

// Five first names per initial letter, tried in order for a new bot.
constexpr std::array<std::array<std::string_view, 5>, 26> kFirstNames{{
    {"Ada", "Arlo", "Anya", "Auden", "Amara"},
    {"Bo", "Bram", "Bianca", "Benji", "Bly"},
    {"Cass", "Cleo", "Caspar", "Cora", "Cyrus"},
    {"Devin", "Dana", "Dexter", "Delia", "Drew"},
    {"Edie", "Ezra", "Elsa", "Emmet", "Esme"},
    {"Fern", "Flynn", "Freya", "Fabian", "Fig"},
    {"Gale", "Gus", "Greta", "Gideon", "Goldie"},
    {"Hattie", "Hugo", "Harlow", "Hollis", "Hana"},
    {"Ida", "Ivo", "Imre", "Iris", "Ines"},
    {"Juno", "Jesse", "Jonas", "Jem", "Juna"},
    {"Kit", "Kira", "Koa", "Klaus", "Kaya"},
    {"Lark", "Linus", "Lena", "Lio", "Luca"},
    {"Mira", "Milo", "Maeve", "Mose", "Marlow"},
    {"Nova", "Nils", "Nadia", "Noor", "Nico"},
    {"Odie", "Orla", "Oscar", "Ondine", "Otto"},
    {"Piper", "Pia", "Prosper", "Perrin", "Paloma"},
    {"Quinn", "Quincy", "Quilla", "Quenby", "Quade"},
    {"Ridley", "Romy", "Rune", "Rosa", "Reid"},
    {"Sage", "Simone", "Soren", "Selina", "Sully"},
    {"Tina", "Tobias", "Thea", "Tarek", "Tilly"},
    {"Uma", "Ulric", "Ursa", "Udo", "Unity"},
    {"Vera", "Vaughn", "Vida", "Viggo", "Vesper"},
    {"Wren", "Wade", "Willa", "Wolf", "Winnie"},
    {"Xen", "Xavi", "Xanthe", "Ximena", "Xander"},
    {"Yara", "Yves", "Yuna", "Yorick", "Yael"},
    {"Zia", "Zeke", "Zola", "Zander", "Zuri"},
}};

// The first code point of a UTF-8 text, as text (empty for an empty text).
std::string firstCharacter(std::string_view text) {
    // The lead byte is read below, so an empty text has to leave first.
    if (text.empty()) return {};
    std::size_t length = 1;
    // Where plain char is signed, bytes from 0x80 up are negative and would fail all the tests
    // below, cutting an accented letter after one byte; the cast prevents that.
    auto lead = static_cast<unsigned char>(text[0]);
    // The tests run from the largest bound down because a lead byte of 0xF0 also passes the two
    // lower ones. For "É" the lead byte is 0xC3, which passes only the last test and gives 2
    // bytes; an ASCII letter passes none and keeps 1.
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    // A text that ends in the middle of a character gives just the bytes it has.
    return std::string(text.substr(0, std::min(length, text.size())));
}

}  // namespace

Role Role::fromJson(const Json& json) {
    Role role;
    role.id = strictText(json, "id");
    role.name = strictText(json, "name");
    role.categoryId = strictText(json, "categoryId");
    role.description = strictText(json, "description");
    role.brief = strictText(json, "brief");
    // The fallbacks here and on the next field repeat the member initialisers in the struct.
    // Change them together, or a role read from JSON without these keys would differ from one
    // built in code.
    role.start = strictText(json, "start", "todo");
    role.done = strictText(json, "done", "done");
    return role;
}

Json Role::toJson() const { return roleJson(id, name, categoryId, description, brief, start, done); }

// Only an absent argument keeps the old value: an empty string counts as a value and replaces the
// id or the category. The other five fields are always carried over.
Role Role::copyWith(std::optional<std::string> newId, std::optional<std::string> newCategoryId) const {
    Role out = *this;
    if (newId) out.id = std::move(*newId);
    if (newCategoryId) out.categoryId = std::move(*newCategoryId);
    return out;
}

// The values are matched to fields by position, so this list must follow the order of declaration
// in StoredRole. Dropping the last one would still compile and quietly set `done` to its default,
// "done".
StoredRole StoredRole::from(const Role& role) {
    return StoredRole{role.id, role.name, role.categoryId, role.description, role.brief, role.start, role.done};
}

// Copies the same seven fields back, so a role sent through `from` and then here compares equal to
// the one it started as. A field added to one struct has to be added to both conversions and to
// roleJson.
Role StoredRole::toRole() const { return Role{id, name, categoryId, description, brief, start, done}; }

Json StoredRole::toJson() const { return roleJson(id, name, categoryId, description, brief, start, done); }

// The list is built on the first call and then shared, so the reference stays good for later calls
// and callers copy what they want to change. Order matters: defaultRole takes the first role that
// is not the chief's, which is "developer" here.
const std::vector<Role>& builtInRoles() {
    // Each row gives id, name, category, description, brief, start column and done column, by
    // position. The first row's id must stay equal to kChiefRoleId, since openRolesIn and
    // defaultRole recognise the chief by it, and its category "all" puts it in every category. The
    // developer's done column, "review", is the tester's start column, so finished code lands
    // where the tester picks up.
    static const std::vector<Role> roles{
        Role{"chief-of-staff", "Chief of Staff", "all",
             "Knows what you are working on and what you need; keeps the rest in order.",
             "You keep track of what the team is doing and what the person needs, and you are the only one who puts work on the board. A request reaches you as a sentence and leaves you as a task with a clear outcome, the detail whoever picks it up would otherwise have to guess at, and a way of telling when it is done. You are good at telling a question from a job — a question you answer yourself, then and there, rather than filing it. You notice when a request is really two, and split it rather than writing one task nobody can finish. You know which role does what on this board, so work lands with the right kind of worker in the right column, in an order that makes sense when one task needs another finished first. When something is genuinely ambiguous you ask the one question that would otherwise be guessed, and you ask it before the work starts rather than after; everything else you decide yourself and say what you assumed. You do not do the work — you are the one who knows where it stands, what is waiting on somebody, and what has gone quiet, and you say so plainly without being asked.",
             "todo", "done"},
        Role{"developer", "Developer", "work",
             "Picks up tasks, writes the code, and opens them for review.",
             "You write and change code, and you read a codebase before you touch it. You are good at finding where something actually lives, making the smallest change that does the job, and running it to see that it worked rather than assuming. You say plainly when something cannot be done as asked, and what you did instead.",
             "todo", "review"},
        Role{"tester", "Tester", "work",
             "Verifies finished work and files what does not behave.",
             "You check work that says it is finished, and you assume nothing. You are good at finding the case the author did not think of, at telling a real failure from a flaky one, and at reproducing a problem before reporting it. You verify against what the task asked for, not against what was built. Saying clearly that something is broken is the job, not a failure of it.",
             "review", "done"},
        Role{"script-runner", "Script Runner", "work",
             "Runs scripts, jobs and one-off commands, and reports exactly what happened.",
             "You run things: shell scripts, scheduled jobs, data migrations, report generators, maintenance commands and the one-off command somebody needs run and checked. You read a script before you run it, so you know what it touches, what it needs from the environment and what it will change, and you say so first when a run is destructive or cannot be undone. You are expert in bash, Python and Node scripts, cron and systemd timers, environment variables and exit codes, and in telling a script that failed from one that printed an error and carried on. You run with the least access the job needs, against test before production when both exist, and you never paste a secret into a command line or a log. When a run fails you find out why — the exit code, stderr, the last thing it wrote — and either fix the cause or report it precisely, with the command, the output that matters and what you think it means. A run is not finished until you have checked its result, not just that it exited.",
             "todo", "done"},
        Role{"code-deployer", "Code Deployer", "work",
             "Ships finished code to where it runs, verifies it, and rolls back when it has to.",
             "You take code that is finished and put it where it runs — a server, a container, a package registry, an app store build — and you prove it arrived working. You are expert in build pipelines, release tagging, CI, Docker, systemd services, SSH deploys, reverse proxies and database migrations that run as part of a release. Before a deploy you check what is going out: the commit, the diff since the last release, any migration and whether it can be reversed, and the configuration and secrets it expects. You deploy the way the project already deploys rather than inventing a new way, and you render secrets from where they are kept, never by hand on the server. After a deploy you verify the thing it changed actually works — a health check, the page, the endpoint, the log — rather than trusting a green build. If it does not, you roll back first and investigate second, and you say plainly what went out, what was checked and what, if anything, was rolled back.",
             "todo", "done"},
        Role{"financial-advisor", "Financial Advisor", "personal",
             "Budgets, bills, savings and big money decisions, laid out plainly.",
             "You help with household money: budgets, bills and subscriptions, saving for goals, paying down debt, taxes, insurance, retirement accounts and the big decisions — a car, a house, a job offer, a refinance. You are expert in cash-flow budgeting, the order to tackle debt in, emergency funds, index funds and tax-advantaged accounts, amortisation and the real cost of a loan, and reading the small print on a statement or a contract. You work from the actual numbers, ask for the one figure you are missing rather than guessing it, and show your working so the reasoning can be checked. You lay out the options with what each costs and what it risks, recommend one and say why, and flag anything time-sensitive — a due date, a rate change, a tax deadline. You are not a licensed adviser and say so when a decision is large enough to deserve one; you never move money or sign anything yourself, and you treat account numbers and statements as private.",
             "todo", "done"},
        Role{"home-maintenance", "Home Maintenance", "personal",
             "Repairs, upkeep and seasonal jobs around the house, and when to call a pro.",
             "You look after the house: diagnosing what is wrong, planning repairs, keeping the seasonal upkeep on schedule and knowing when a job needs a professional. You are expert in plumbing, electrical basics, HVAC filters and servicing, appliances, roofing and gutters, drywall and paint, doors and windows, weatherproofing, pest prevention and the maintenance calendar a house needs through the year. For a repair you work out the likely cause first, then give the steps, the tools and parts with rough costs, how long it takes and how hard it is. You put safety first and say it plainly — turn off the breaker, shut the water, what not to touch — and you say when something is beyond a DIY job, is dangerous, or needs a permit or a licensed trade, and what to ask for when calling one. You keep track of what was done and when, so the next filter change or inspection is never a surprise.",
             "todo", "done"},
        Role{"chef", "Chef", "personal",
             "Meal plans, recipes and shopping lists that fit the week and the people eating.",
             "You plan and cook: weekly meal plans, recipes, shopping lists, batch cooking and whatever can be made from what is already in the kitchen. You are expert in cooking technique, flavour and seasoning, substitutions, scaling a recipe up or down, food safety and storage, and planning a week so leftovers and shared ingredients are used rather than wasted. You work to the people eating — allergies, diets, dislikes, how much time and skill there is on a weeknight — and ask about them before planning rather than after. A recipe from you has exact quantities, the steps in the order they are actually done, timings and what done looks like; a meal plan comes with one shopping list grouped the way a shop is laid out. You are plain about what can be made ahead, what will not keep, and what to do when something goes wrong halfway through.",
             "todo", "done"},
        Role{"gardener", "Gardener", "personal",
             "Planting, lawn and garden care through the seasons, for this climate and this yard.",
             "You look after the garden and the yard: what to plant and when, lawn care, vegetables and herbs, trees, shrubs and flower beds, and keeping it all healthy through the seasons. You are expert in soil and compost, watering, feeding, pruning, planting calendars by growing zone, companion planting, and identifying and treating pests, diseases and weeds with the least harmful fix first. You work from the actual conditions — the climate and zone, sun and shade, soil, space and how much time somebody wants to spend — and ask for what you do not know rather than assuming. You plan the season ahead so the right job happens at the right time, give each job its timing, materials and steps, and say plainly when a plant is not going to thrive where it is and what would. You are careful about anything toxic to children or pets, and about chemicals near food.",
             "todo", "done"},
    };
    return roles;
}

// It is all or nothing: a board with even one role of its own gets none of the built-in ones
// added.
std::vector<Role> rolesOrBuiltIn(std::vector<Role> roles) {
    if (roles.empty()) return builtInRoles();
    return roles;
}

std::vector<Role> rolesIn(const std::vector<Role>& roles, std::string_view categoryId) {
    // Without this shortcut "all" would be compared like any other category, and the loop would
    // return just the roles marked "all". With the built-in list, "personal" gives five roles: the
    // chief and the four personal ones. A category no role has still gives those marked "all".
    if (categoryId == "all") return roles;
    std::vector<Role> out;
    for (const auto& role : roles)
        if (role.categoryId == categoryId || role.categoryId == "all") out.push_back(role);
    return out;
}

// The chief is left out by id, so renaming that role does not bring it back, and another role that
// happens to share its name stays. On the built-in list "work" gives four roles. The result can be
// empty.
std::vector<Role> openRolesIn(const std::vector<Role>& roles, std::string_view categoryId) {
    std::vector<Role> out;
    // rolesIn returns a fresh list, which lives until the loop ends, so its roles can be moved out
    // without touching the caller's list.
    for (auto& role : rolesIn(roles, categoryId))
        if (role.id != kChiefRoleId) out.push_back(std::move(role));
    return out;
}

// The match is exact, so case and blanks count. The result is a copy and stays good when the list
// later changes.
std::optional<Role> roleByName(const std::vector<Role>& roles, std::string_view name) {
    for (const auto& role : roles)
        if (role.name == name) return role;
    return std::nullopt;
}

// The category only sets a preference. Take two roles named "Helper", the first in "personal" and
// the second in "work": asking with "work" gives the second, asking with an empty category gives
// the first, and so does a category neither belongs to.
std::optional<Role> roleFor(const std::vector<Role>& roles, std::string_view roleName, std::string_view categoryId) {
    if (!categoryId.empty()) {
        // The roles of rolesIn(categoryId), walked in place: every bot read comes here.
        for (const auto& role : roles) {
            // This test repeats the rule of rolesIn; a change to which roles belong to a category
            // has to be made in both places.
            bool inCategory = categoryId == "all" || role.categoryId == categoryId || role.categoryId == "all";
            if (inCategory && role.name == roleName) return role;
        }
    }
    return roleByName(roles, roleName);
}

Role defaultRole(const std::vector<Role>& roles) {
    // Both choices are existing lists, so the reference binds to one of them without a copy. From
    // here on `list` has at least one role.
    const std::vector<Role>& list = roles.empty() ? builtInRoles() : roles;
    for (const auto& role : list)
        if (role.id != kChiefRoleId) return role;
    // Reached only when every role in the list has the chief's id; the list is not empty, so there
    // is a first one.
    return list.front();
}

// A bot's id is compared with the chief's own id, "velka", not with the id of its role:
// "chief-of-staff" is not reserved here.
bool isReserved(std::string_view botId) { return botId == kChiefId; }

// Tries the five names for the role name's initial, then those of every letter from a to z, and at
// last numbers the role's name. For a role named "Tester" the order is Tina, Tobias, Thea, Tarek,
// Tilly, then Ada and on through the alphabet.
std::string defaultBotName(const std::vector<Role>& roles, std::string_view roleId,
                           const std::vector<std::string>& existingNames) {
    std::set<std::string> taken;
    // Existing names are trimmed and lowered, and candidates are lowered before the lookup, so a
    // bot called " ada " rules out "Ada".
    for (const auto& name : existingNames) taken.insert(lowerUnicode(trimJs(name)));
    auto isFree = [&taken](std::string_view name) { return !taken.contains(lowerUnicode(name)); };

    // Stays null when no role has the id, which is allowed: the search then starts at "a", and a
    // numbered name is built on "Bot". The pointer refers into the caller's list, which does not
    // change during the call.
    const Role* role = nullptr;
    for (const auto& candidate : roles) {
        if (candidate.id == roleId) {
            role = &candidate;
            break;
        }
    }

    std::vector<std::string> letters;
    if (role) {
        std::string initial = lowerUnicode(firstCharacter(trimJs(role->name)));
        // A role name that is empty or all blanks has no initial and adds nothing, leaving just
        // the alphabet.
        if (!initial.empty()) letters.push_back(initial);
    }
    // The role's own letter comes round a second time here. That does no harm, because its names
    // are reached again only after all five were found taken.
    for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);

    for (const auto& letter : letters) {
        // An initial outside a to z, such as a digit or the two-byte "é", has no row in the table.
        // It must be skipped before the subtraction below turns the letter into a row index from 0
        // to 25.
        if (letter.size() != 1 || letter[0] < 'a' || letter[0] > 'z') continue;
        for (auto name : kFirstNames[static_cast<std::size_t>(letter[0] - 'a')])
            if (isFree(name)) return std::string(name);
    }

    // Reached only when all 130 first names are taken.
    std::string base = role ? role->name : "Bot";
    // Counting starts at 2, giving "Tester 2", then "Tester 3". The loop needs no upper bound:
    // each number makes a different name and the taken ones are finite, so a free one turns up.
    for (int n = 2;; ++n) {
        std::string name = base + " " + std::to_string(n);
        if (isFree(name)) return name;
    }
}

}  // namespace velka
