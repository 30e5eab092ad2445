/*
 * Checks applySetting, which answers a request to add, update or delete part of a board with a
 * sentence and, on success, a change. For roles, skills, bots and columns the change carries the
 * complete new list and not just the touched item, so tests look at neighbours and order too; a
 * refusal carries no change. The fixture gives each settings test a fresh board(), and a test that
 * needs another board passes an altered copy. The last tests cover the separate view rules for
 * zoom, sidebar width and panel labels.
 */
#include "model/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velka {
namespace settings_test {

// Has the same name and parameter types as the helper in the roles tests; the enclosing namespaces
// keep the two apart when both are linked into one program. This one also fills description and
// brief, so a test can tell a field that was kept from one that was cleared.
Role role(std::string id, std::string name, std::string category, std::string start = "todo",
          std::string done = "done") {
    Role r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.categoryId = std::move(category);
    // Reads r.name because the parameter has already been moved from.
    r.description = "about " + r.name;
    r.brief = "brief of " + r.name;
    r.start = std::move(start);
    r.done = std::move(done);
    return r;
}

Bot bot(std::string id, std::string name, std::string roleName, std::string category = "work") {
    Bot b;
    b.id = std::move(id);
    b.name = std::move(name);
    b.role = std::move(roleName);
    b.categoryId = std::move(category);
    b.brief = "brief of " + b.name;
    b.avatar = "blue";
    b.provider = "openai";
    b.model = "small";
    b.runner = Runner::cli;
    b.cli = "claude-code";
    b.startColumnId = "todo";
    b.doneColumnId = "review";
    return b;
}

// The category work lets a test see that a new column gets none and that a renamed one keeps its
// own.
Column column(std::string id, std::string name, ColumnTone tone = ColumnTone::progress) {
    Column c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.tone = tone;
    c.categoryId = "work";
    return c;
}

Skill skill(std::string id, std::string name) {
    Skill s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.description = "what " + s.name + " is for";
    s.when = {"release"};
    s.body = "steps of " + s.name;
    return s;
}

// The chief differs from the other bots in provider, model, runner and cli, so a test can see
// whose values a new bot takes over. Nobody holds Designer, which makes it the one role that can
// be deleted as the board stands. The order of the columns counts as well, since a new role takes
// the first and the last.
BoardNow board() {
    Bot chief = bot("velka", "Velka", "Chief of Staff", "all");
    chief.provider = "anthropic";
    chief.model = "opus";
    chief.runner = Runner::local;
    chief.cli = "codex";
    // Filled by position, so the values must follow the order of BoardNow's members: person,
    // roles, bots, columns, categories, skills.
    return BoardNow{
        Me{"me.png"},
        {role("chief-of-staff", "Chief of Staff", "all"), role("designer", "Designer", "work"),
         role("developer", "Developer", "work", "todo", "review"), role("tester", "Tester", "work", "review", "done")},
        {chief, bot("ada", "Ada", "Developer"), bot("bo", "Bo", "Developer"), bot("tina", "Tina", "Tester")},
        {column("todo", "To do", ColumnTone::backlog), column("review", "Review", ColumnTone::review),
         column("done", "Done", ColumnTone::done)},
        {Category{"work", "Work"}, Category{"personal", "Personal"}},
        {skill("deployment-checks", "Deployment checks"), skill("release-notes", "Release notes")},
    };
}

// The fields are an ordered list of pairs and not a map: two keys that tidy to the same one can
// both be passed, and unknown keys are reported in the order given.
SettingRequest request(Area area, Operation operation, std::string name, SettingFields fields = {}) {
    return SettingRequest{area, operation, std::move(name), std::move(fields)};
}

class SettingsTest : public ::testing::Test {
protected:
    SettingOutcome apply(const SettingRequest& r) { return applySetting(now, r, clock); }
    SettingOutcome apply(const BoardNow& b, const SettingRequest& r) { return applySetting(b, r, clock); }

    BoardNow now = board();
    // The id of a new column is built from this millisecond count, so changing it changes the id
    // expected below.
    ManualClock clock{fromMillis(1767603600123)};
};

// Unwraps a successful outcome into the kind of change a test expects. A missing or different
// change is recorded as a failure and an empty value returned, because the ASSERT macros return
// without a value and do not compile in a function that returns one. The reference points into
// outcome, which has to outlive it.
template <typename T>
const T& changeOf(const SettingOutcome& outcome) {
    // Static, so that the returned reference stays valid after the call.
    static const T empty{};
    if (!outcome.change) {
        ADD_FAILURE() << "no change: " << outcome.message;
        return empty;
    }
    // get_if gives null for another alternative, where std::get would throw and the message would
    // not be reported.
    const T* change = std::get_if<T>(&*outcome.change);
    if (!change) {
        ADD_FAILURE() << "another kind of change: " << outcome.message;
        return empty;
    }
    return *change;
}

template <typename T>
std::vector<std::string> namesOf(const std::vector<T>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    return names;
}

using Names = std::vector<std::string>;

// ---- refusals, each with its exact sentence and no change ----

TEST_F(SettingsTest, RefusalsSayWhatWouldHaveWorked) {
    // Some rows pin the order of the checks. Unknown fields come first: a new role with a usable
    // name and a robot field is still refused for robot. A role without a name is refused for that
    // before its column "nowhere" is looked up, and a skill called Deploy is refused for its blank
    // body before its clash with Deployment checks.
    struct Case {
        const char* label;
        // Where a new item's name comes from depends on the area. Columns and skills accept the
        // request's own name, as in adding "review" or "Deploy". A role needs the name field, so
        // adding "Ops" without one is refused.
        SettingRequest request;
        // Compared in full, case included. Unknown keys appear trimmed and in lower case, " size "
        // as size, and so does a missing neighbour column. A role, skill or bot that was not found
        // keeps the case it was typed in.
        const char* sentence;
    };
    // A new name clashes with whatever the finding rule finds for it, prefixes included: "Tin"
    // finds Tina and "Dev" finds Developer. A bot's colour is checked even when the bot is to be
    // deleted. A category alone does not count as a change to a bot. The neighbour in a position
    // is looked for among the other columns, so Review cannot go "after review".
    const Case cases[] = {
        // Fields an area does not take.
        {"role colour", request(Area::role, Operation::update, "Developer", {{"colour", "red"}}),
         "A role has no colour. It has: name, category, description, brief, takes from, leaves in."},
        {"column colour and size", request(Area::column, Operation::add, "", {{"Colour", "x"}, {" size ", "y"}, {"name", "z"}}),
         "A column has no colour or size. It has: name, position."},
        {"me avatar", request(Area::me, Operation::update, "", {{"avatar", "x"}}), "A me has no avatar. It has: name."},
        {"skill three unknown", request(Area::skill, Operation::add, "", {{"a", "1"}, {"b", ""}, {"c", "3"}}),
         "A skill has no a or b or c. It has: name, description, when, body."},
        {"role robot", request(Area::role, Operation::add, "", {{"robot", "red"}, {"name", "X"}}),
         "A role has no robot. It has: name, category, description, brief, takes from, leaves in."},
        {"bot size", request(Area::bot, Operation::update, "Ada", {{"size", "big"}}),
         "A bot has no size. It has: name, category, role, brief, color, runner, cli, model."},
        // The person.
        {"me add", request(Area::me, Operation::add, "", {{"name", "Grace"}}),
         "There is one of you: it can only be updated."},
        {"me delete", request(Area::me, Operation::delete_, "", {{"name", "Grace"}}),
         "There is one of you: it can only be updated."},
        {"me no name", request(Area::me, Operation::update, "", {{"name", "   "}}), "Nothing to change. Give a name."},
        // Roles.
        {"role no name", request(Area::role, Operation::add, "Ops", {{"takes from", "nowhere"}}), "A role needs a name."},
        {"role taken by prefix", request(Area::role, Operation::add, "", {{"name", "Dev"}}),
         "There is already a Dev role."},
        {"role unknown column", request(Area::role, Operation::update, "Developer", {{"takes from", "Nowhere"}}),
         "There is no \"Nowhere\" column."},
        {"role unknown done column", request(Area::role, Operation::add, "", {{"name", "Ops"}, {"leaves in", "Shipped"}}),
         "There is no \"Shipped\" column."},
        {"role unknown category", request(Area::role, Operation::add, "", {{"name", "Ops"}, {"category", "Garden"}}),
         "There is no \"Garden\" category."},
        {"role not found", request(Area::role, Operation::update, " Ghost ", {}),
         "There is no \"Ghost\" role. The roles are: Chief of Staff, Designer, Developer, Tester."},
        {"role chief delete", request(Area::role, Operation::delete_, "Chief of Staff"),
         "The chief of staff role cannot be removed."},
        {"role one holder", request(Area::role, Operation::delete_, "tester"),
         "Tina still holds that role, so it cannot go yet."},
        {"role two holders", request(Area::role, Operation::delete_, "Developer"),
         "Ada and Bo still hold that role, so it cannot go yet."},
        // Skills.
        {"skill no name", request(Area::skill, Operation::add, "", {{"body", "do it"}}), "A skill needs a name."},
        {"skill no body", request(Area::skill, Operation::add, "Deploy", {{"body", "  "}}),
         "A skill with no instructions has nothing to tell a bot."},
        {"skill taken by prefix", request(Area::skill, Operation::add, "", {{"name", "Deploy"}, {"body", "x"}}),
         "There is already a \"Deploy\" skill."},
        {"skill not found", request(Area::skill, Operation::delete_, "Ghost"),
         "There is no \"Ghost\" skill. They are: Deployment checks, Release notes."},
        {"skill nothing", request(Area::skill, Operation::update, "release notes"),
         "Nothing to change about \"Release notes\"."},
        // Bots.
        {"bot unknown role", request(Area::bot, Operation::add, "", {{"role", "Chef"}}),
         "There is no \"Chef\" role. The roles are: Chief of Staff, Designer, Developer, Tester."},
        {"bot unknown colour", request(Area::bot, Operation::update, "Ada", {{"colour", "gold"}}),
         "There is no \"gold\" color. They are: Cyan, Blue, Teal, Green, Lime, Yellow, Orange, Red, Pink, Purple, Silver."},
        {"bot delete with unknown colour", request(Area::bot, Operation::delete_, "Ada", {{"robot", "Gold"}}),
         "There is no \"Gold\" color. They are: Cyan, Blue, Teal, Green, Lime, Yellow, Orange, Red, Pink, Purple, Silver."},
        {"bot runner", request(Area::bot, Operation::update, "Ada", {{"runner", "ssh"}}),
         "A bot runs through \"api\", \"cli\" or \"local\"."},
        {"bot takes from without role", request(Area::bot, Operation::update, "Ada", {{"takes from", "Review"}}),
         "Where a bot works comes from its role, so change it on the role role rather than on the bot."},
        {"bot leaves in with role", request(Area::bot, Operation::update, "Ada", {{"leaves in", "Done"}, {"role", "test"}}),
         "Where a bot works comes from its role, so change it on the Tester role rather than on the bot."},
        {"bot add without role", request(Area::bot, Operation::add, "Zed", {{"name", "Zed"}}),
         "A new bot needs a role. Which one is it?"},
        {"bot add taken by prefix", request(Area::bot, Operation::add, "", {{"name", "Tin"}, {"role", "Tester"}}),
         "There is already a bot called Tin."},
        {"bot not found", request(Area::bot, Operation::update, "Zed", {{"model", "x"}}),
         "There is no bot called \"Zed\". The team is: Velka, Ada, Bo, Tina."},
        {"bot delete not found", request(Area::bot, Operation::delete_, "Zed"),
         "There is no bot called \"Zed\". The team is: Velka, Ada, Bo, Tina."},
        {"bot only category", request(Area::bot, Operation::update, "Ada", {{"category", "Personal"}}),
         "Nothing to change about Ada."},
        {"chief name", request(Area::bot, Operation::update, "Velka", {{"name", "Boss"}}),
         "Velka's name and role are his own and cannot change."},
        {"chief role", request(Area::bot, Operation::update, "velka", {{"role", "Tester"}}),
         "Velka's name and role are his own and cannot change."},
        {"chief delete", request(Area::bot, Operation::delete_, "Velka"),
         "Velka is the chief of staff and cannot be removed."},
        // Columns.
        {"column no name", request(Area::column, Operation::add, "", {{"position", "first"}}), "A column needs a name."},
        {"column taken", request(Area::column, Operation::add, "review"), "There is already a review column."},
        {"column not a position", request(Area::column, Operation::add, "Doing", {{"position", "Middle"}}),
         "\"Middle\" is not a position. Say first, last, or \"before Review\"."},
        {"column no neighbour", request(Area::column, Operation::add, "Doing", {{"position", "Before  Backlog"}}),
         "There is no \"backlog\" column."},
        {"column not found", request(Area::column, Operation::update, "Ghost", {{"name", "x"}}),
         "There is no \"Ghost\" column. They are: To do, Review, Done."},
        {"column nothing", request(Area::column, Operation::update, "Review", {{"name", ""}}),
         "Nothing to change about Review."},
        {"column beside itself", request(Area::column, Operation::update, "Review", {{"position", "after review"}}),
         "There is no \"review\" column."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SettingOutcome outcome = apply(c.request);
        EXPECT_EQ(outcome.message, c.sentence);
        // The sentence alone does not prove a refusal; there must also be nothing for a caller to
        // store.
        EXPECT_FALSE(outcome.change.has_value());
    }
}

TEST_F(SettingsTest, AreasAndOperationsParseOnlyTheirExactNames) {
    EXPECT_EQ(tryParseArea("me"), Area::me);
    EXPECT_EQ(tryParseArea("column"), Area::column);
    // Unlike field keys and names, these words are not tidied: a capital, a plural or a leading
    // blank is enough to fail.
    EXPECT_EQ(tryParseArea("Bot"), std::nullopt);
    EXPECT_EQ(tryParseArea("columns"), std::nullopt);
    // The constant ends in an underscore because delete is a C++ keyword; the text form is the
    // plain word.
    EXPECT_EQ(tryParseOperation("delete"), Operation::delete_);
    EXPECT_EQ(tryParseOperation("add"), Operation::add);
    EXPECT_EQ(tryParseOperation("remove"), std::nullopt);
    EXPECT_EQ(tryParseOperation(" update"), std::nullopt);
}

// ---- the finding rule ----

TEST_F(SettingsTest, FindingMatchesNamesOrIdsThenPrefixesOfNames) {
    // The third role's id and name have nothing in common, which shows whether a match came from
    // the one or the other.
    std::vector<Role> roles{role("designer", "Designer", "work"), role("developer", "Developer", "work"),
                            role("ui_designer", "Interface", "work")};
    struct Case {
        const char* text;
        const char* expectedId;  // nullptr: nothing found
    };
    // Case and punctuation are ignored, so "ui-designer" equals the id ui_designer and "
    // DESIGNER!! " equals Designer. Failing an equal name or id, a text of three or more
    // characters may be the start of a name: "interf" finds Interface. It does not work the other
    // way round, so "designers", longer than the name, finds nothing.
    const Case cases[] = {
        {"dev", "developer"},          // designer does not start with dev
        {"de", nullptr},               // two characters find only an exact name or id
        {"ui-designer", "ui_designer"},
        {"  DESIGNER!! ", "designer"},
        {"interf", "ui_designer"},
        {"designers", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto found = findNamedRole(roles, c.text);
        if (c.expectedId) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->id, c.expectedId);
        } else {
            EXPECT_FALSE(found);
        }
    }
    // An earlier item matched by its id wins over a later one matched by its name.
    std::vector<Bot> bots{bot("max", "Robot One", "Developer"), bot("b2", "Max", "Developer")};
    EXPECT_EQ(findNamedBot(bots, "max")->id, "max");
    EXPECT_EQ(findNamedBot(bots, "rob")->id, "max");
    // "ma" begins Max but is one character short of what a prefix match needs.
    EXPECT_FALSE(findNamedBot(bots, "ma"));
}

// ---- the person ----

TEST_F(SettingsTest, PersonIsRenamedWithTidiedFields) {
    // The key "Name " is trimmed and lower-cased, the value is trimmed, and the request's own name
    // plays no part.
    auto outcome = apply(request(Area::me, Operation::update, "ignored", {{"Name ", "  Grace  "}}));
    EXPECT_EQ(outcome.message, "You are Grace now.");
    // A request cannot set the avatar, so the change has to carry the board's own along.
    EXPECT_EQ(changeOf<MeChange>(outcome), (MeChange{"Grace", "me.png"}));
    // The later of two keys that tidy alike wins.
    auto later = apply(request(Area::me, Operation::update, "", {{"NAME", "Ann"}, {" name", "Bea"}}));
    EXPECT_EQ(later.message, "You are Bea now.");
}

// ---- roles ----

TEST_F(SettingsTest, NewRoleTakesTheBoardsFirstAndLastColumnsAndFirstCategory) {
    auto outcome = apply(request(Area::role, Operation::add, "ignored", {{"name", "Ops"}, {"brief", "keep it up"}}));
    EXPECT_EQ(outcome.message, "Added the Ops role.");
    const auto& roles = changeOf<RolesChange>(outcome).roles;
    ASSERT_EQ(roles.size(), 5u);
    EXPECT_EQ(namesOf(roles), (Names{"Chief of Staff", "Designer", "Developer", "Tester", "Ops"}));
    EXPECT_EQ(roles.back(), (Role{"ops", "Ops", "work", "", "keep it up", "todo", "done"}));
}

TEST_F(SettingsTest, NewRoleOnAnEmptyBoardTakesTodoDoneAndNoCategory) {
    BoardNow bare = now;
    bare.columns.clear();
    bare.categories.clear();
    auto outcome = apply(bare, request(Area::role, Operation::add, "", {{"name", "Night Shift"}}));
    EXPECT_EQ(outcome.message, "Added the Night Shift role.");
    // The blank in the name becomes a dash in the id.
    EXPECT_EQ(changeOf<RolesChange>(outcome).roles.back(),
              (Role{"night-shift", "Night Shift", "", "", "", "todo", "done"}));
}

TEST_F(SettingsTest, NewRoleWithColumnsAndCategoryNamedByThePerson) {
    auto outcome = apply(request(Area::role, Operation::add, "",
                                 {{"name", "Reviewer"}, {"takes from", "review"}, {"leaves in", "TO-DO"},
                                  {"category", "pers"}, {"description", "Reads it twice."}}));
    EXPECT_EQ(outcome.message, "Added the Reviewer role.");
    EXPECT_EQ(changeOf<RolesChange>(outcome).roles.back(),
              (Role{"reviewer", "Reviewer", "personal", "Reads it twice.", "", "review", "todo"}));
    // "all" is accepted although the board has no category of that name, and its case and outer
    // blanks do not matter.
    auto everywhere = apply(request(Area::role, Operation::add, "", {{"name", "Helper"}, {"category", " ALL "}}));
    EXPECT_EQ(changeOf<RolesChange>(everywhere).roles.back().categoryId, "all");
}

TEST_F(SettingsTest, UpdatedRoleKeepsWhatIsNotGivenAndAnEmptyValueClears) {
    // "dev" finds Developer by its start. The empty description clears the old one, while the
    // brief, not mentioned, is kept.
    auto outcome = apply(request(Area::role, Operation::update, "dev",
                                 {{"name", "Engineer"}, {"leaves in", "Done"}, {"description", ""}}));
    EXPECT_EQ(outcome.message, "Changed the Developer role.");
    const auto& roles = changeOf<RolesChange>(outcome).roles;
    EXPECT_EQ(namesOf(roles), (Names{"Chief of Staff", "Designer", "Engineer", "Tester"}));
    // The id stays developer after the rename, so anything that refers to the role by id still
    // finds it.
    EXPECT_EQ(roles[2], (Role{"developer", "Engineer", "work", "", "brief of Developer", "todo", "done"}));

    // Nothing given still succeeds; a name may equal another role's.
    auto same = apply(request(Area::role, Operation::update, "Tester"));
    EXPECT_EQ(same.message, "Changed the Tester role.");
    EXPECT_EQ(changeOf<RolesChange>(same).roles, now.roles);
    // An update does not look for a clash, whereas adding a role called Designer would be refused.
    auto clash = apply(request(Area::role, Operation::update, "Tester", {{"name", "Designer"}}));
    EXPECT_EQ(namesOf(changeOf<RolesChange>(clash).roles), (Names{"Chief of Staff", "Designer", "Developer", "Designer"}));
}

TEST_F(SettingsTest, ChiefOfStaffRoleStaysInEveryCategory) {
    // The category in the request has no effect and causes no refusal; the brief given with it
    // still goes through.
    auto outcome = apply(request(Area::role, Operation::update, "chief", {{"category", "Work"}, {"brief", "b"}}));
    EXPECT_EQ(outcome.message, "Changed the Chief of Staff role.");
    const Role& chief = changeOf<RolesChange>(outcome).roles.front();
    EXPECT_EQ(chief.categoryId, "all");
    EXPECT_EQ(chief.brief, "b");
}

TEST_F(SettingsTest, RoleNobodyHoldsIsRemoved) {
    auto outcome = apply(request(Area::role, Operation::delete_, "Designer"));
    EXPECT_EQ(outcome.message, "Removed the Designer role.");
    EXPECT_EQ(namesOf(changeOf<RolesChange>(outcome).roles), (Names{"Chief of Staff", "Developer", "Tester"}));
    // Holding counts the exact role text only.
    BoardNow loose = now;
    // The finding rule would match both texts to Tester, but holding a role is an exact
    // comparison: one differs in case, the other by a blank. The role therefore has no holder
    // here.
    loose.bots = {bot("x", "X", "tester"), bot("y", "Y", " Tester")};
    EXPECT_EQ(apply(loose, request(Area::role, Operation::delete_, "Tester")).message, "Removed the Tester role.");
}

// ---- skills ----

TEST_F(SettingsTest, SkillIsWrittenWithItsWhenWords) {
    // The when text is split at commas, each piece is trimmed and blank pieces are dropped: "a,
    // ,b" gives a and b. With no name field, the request's own name is used.
    auto outcome = apply(request(Area::skill, Operation::add, "Backups",
                                 {{"body", "copy the disk"}, {"when", "a, ,b"}, {"description", "Keeps copies."}}));
    EXPECT_EQ(outcome.message, "Wrote the \"Backups\" skill.");
    const auto& skills = changeOf<SkillsChange>(outcome).skills;
    ASSERT_EQ(skills.size(), 3u);
    EXPECT_EQ(skills[2], (Skill{"backups", "Backups", "Keeps copies.", {"a", "b"}, "copy the disk"}));

    auto words = apply(request(Area::skill, Operation::add, "", {{"name", "Ship It"}, {"body", "go"}, {"when", "build, deploy ,,"}}));
    EXPECT_EQ(changeOf<SkillsChange>(words).skills.back(), (Skill{"ship-it", "Ship It", "", {"build", "deploy"}, "go"}));
}

TEST_F(SettingsTest, SkillUpdateReplacesWhatIsGivenAndDeleteRemovesIt) {
    // An empty value does not mean the same for each field: body is cleared, but when keeps its
    // old word, release. The id also stays release-notes after the rename.
    auto outcome = apply(request(Area::skill, Operation::update, "release",
                                 {{"name", "Changelog"}, {"body", ""}, {"when", ""}}));
    EXPECT_EQ(outcome.message, "Changed the \"Release notes\" skill.");
    const auto& skills = changeOf<SkillsChange>(outcome).skills;
    EXPECT_EQ(skills[1], (Skill{"release-notes", "Changelog", "what Release notes is for", {"release"}, ""}));
    EXPECT_EQ(skills[0], now.skills[0]);

    // The new words replace the old list and are not added to it, so release is gone.
    auto when = apply(request(Area::skill, Operation::update, "Release notes", {{"when", "friday , monday"}}));
    EXPECT_EQ(changeOf<SkillsChange>(when).skills[1].when, (Names{"friday", "monday"}));

    auto gone = apply(request(Area::skill, Operation::delete_, "Deployment checks"));
    EXPECT_EQ(gone.message, "Deleted the \"Deployment checks\" skill.");
    EXPECT_EQ(namesOf(changeOf<SkillsChange>(gone).skills), (Names{"Release notes"}));

    // With no skills to list, the sentence ends in a colon, a blank and a full stop.
    BoardNow none = now;
    none.skills.clear();
    EXPECT_EQ(apply(none, request(Area::skill, Operation::update, "x", {{"body", "y"}})).message,
              "There is no \"x\" skill. They are: .");
}

// ---- bots ----

TEST_F(SettingsTest, NewBotFollowsItsRoleAndTheChiefsRunner) {
    // With no name field the bot gets a default name: Developer starts with D, whose first name is
    // Devin, and nobody on the team has it. The request's own name does not stand in.
    auto outcome = apply(request(Area::bot, Operation::add, "ignored", {{"role", "dev"}}));
    EXPECT_EQ(outcome.message, "Added Devin, Developer.");
    const auto& bots = changeOf<BotsChange>(outcome).bots;
    ASSERT_EQ(bots.size(), 5u);
    // Provider, model, runner and cli come from the chief; role, category and columns come from
    // Developer, whose work ends in review. The role's brief is not copied, so the bot's own is
    // empty.
    Bot expected;
    expected.id = "devin";
    expected.name = "Devin";
    expected.role = "Developer";
    expected.categoryId = "work";
    expected.brief = "";
    expected.state = BotState::idle;
    expected.avatar = "red";
    expected.provider = "anthropic";
    expected.model = "opus";
    expected.runner = Runner::local;
    expected.cli = "codex";
    expected.machineId = "";
    expected.startColumnId = "todo";
    expected.doneColumnId = "review";
    EXPECT_EQ(bots.back(), expected);
}

TEST_F(SettingsTest, NewBotTakesGivenValuesOverTheChiefs) {
    // Each value given replaces the one the chief would have supplied. The runner is read without
    // regard to case, so "API" works.
    auto outcome = apply(request(Area::bot, Operation::add, "",
                                 {{"name", "Quill"}, {"role", "Tester"}, {"colour", "silver"}, {"runner", "API"},
                                  {"cli", "gemini"}, {"model", "flash"}, {"brief", "be picky"}}));
    EXPECT_EQ(outcome.message, "Added Quill, Tester.");
    const Bot& quill = changeOf<BotsChange>(outcome).bots.back();
    EXPECT_EQ(quill.id, "quill");
    // Silver is the word a person uses and white is the stored value.
    EXPECT_EQ(quill.avatar, "white");
    EXPECT_EQ(quill.runner, Runner::api);
    EXPECT_EQ(quill.cli, "gemini");
    EXPECT_EQ(quill.model, "flash");
    EXPECT_EQ(quill.brief, "be picky");
    // Columns cannot be given for a bot. They follow from the Tester role, which takes from review
    // and leaves in done.
    EXPECT_EQ(quill.startColumnId, "review");
    EXPECT_EQ(quill.doneColumnId, "done");
}

TEST_F(SettingsTest, NewBotWithoutAChiefTakesTheLastFallbacks) {
    BoardNow headless = now;
    // Ada stays, with a provider and a model of her own, yet Tina gets neither: without a chief
    // those two are empty, while runner and cli still get a value.
    headless.bots = {bot("ada", "Ada", "Developer")};
    // The stored word works as well as Silver, though the list in a refusal names Silver alone.
    auto outcome = apply(headless, request(Area::bot, Operation::add, "", {{"role", "Tester"}, {"color", "White"}}));
    EXPECT_EQ(outcome.message, "Added Tina, Tester.");
    const Bot& tina = changeOf<BotsChange>(outcome).bots.back();
    EXPECT_EQ(tina.provider, "");
    EXPECT_EQ(tina.model, "");
    EXPECT_EQ(tina.runner, Runner::cli);
    EXPECT_EQ(tina.cli, "claude-code");
    EXPECT_EQ(tina.avatar, "white");
}

TEST_F(SettingsTest, NewBotNamedLikeAnExistingIdIsRefused) {
    // "Zed" is not the start of "Zebulon Long", so the clash is with the id alone. A new bot's id
    // is made from its name, so letting this one through would give two bots the id zed.
    BoardNow b = now;
    b.bots.push_back(bot("zed", "Zebulon Long", "Developer"));
    auto outcome = apply(b, request(Area::bot, Operation::add, "", {{"name", "Zed"}, {"role", "Tester"}}));
    EXPECT_EQ(outcome.message, "There is already a bot called Zed.");
    EXPECT_FALSE(outcome.change);
}

TEST_F(SettingsTest, UpdatedBotChangesOnlyWhatIsGiven) {
    // Ada is first moved out of her role's category. The category in the request then has no
    // effect, and the new role does not bring its own along, so she stays in personal.
    BoardNow b = now;
    b.bots[1].categoryId = "personal";
    auto outcome = apply(b, request(Area::bot, Operation::update, "ada",
                                    {{"role", "Tester"}, {"robot", "Purple"}, {"brief", ""}, {"category", "Work"}}));
    EXPECT_EQ(outcome.message, "Changed Ada.");
    const auto& bots = changeOf<BotsChange>(outcome).bots;
    ASSERT_EQ(bots.size(), 4u);
    // Starts from the board's Ada, so whatever is not set below has to come back unchanged, her
    // name, model and runner included. The columns move because the role did.
    Bot expected = b.bots[1];
    expected.role = "Tester";
    expected.avatar = "purple";
    expected.brief = "";
    expected.startColumnId = "review";
    expected.doneColumnId = "done";
    EXPECT_EQ(bots[1], expected);
    EXPECT_EQ(bots[2], b.bots[2]);
}

TEST_F(SettingsTest, ChiefsModelAndLookCanChange) {
    // The chief's limits cover his name, his role and his removal; model and colour can be changed
    // as for another bot.
    auto outcome = apply(request(Area::bot, Operation::update, "Velka", {{"model", "haiku"}, {"colour", "teal"}}));
    EXPECT_EQ(outcome.message, "Changed Velka.");
    const Bot& chief = changeOf<BotsChange>(outcome).bots.front();
    EXPECT_EQ(chief.model, "haiku");
    EXPECT_EQ(chief.avatar, "teal");
    EXPECT_EQ(chief.name, "Velka");
}

TEST_F(SettingsTest, BotIsRemovedByName) {
    // Two characters are too few for a prefix, but "bo" equals the whole name once case is
    // ignored.
    auto outcome = apply(request(Area::bot, Operation::delete_, "bo"));
    EXPECT_EQ(outcome.message, "Removed Bo.");
    EXPECT_EQ(namesOf(changeOf<BotsChange>(outcome).bots), (Names{"Velka", "Ada", "Tina"}));
}

// ---- columns ----

TEST_F(SettingsTest, NewColumnGoesWhereItsPositionSays) {
    struct Case {
        const char* position;  // nullptr: no position key
        Names expected;
    };
    // The neighbour is found by the same loose comparison as other names, so "AFTER   To-Do" works
    // despite its capitals, blanks and dash. Start means first and end means last. An empty
    // position is the same as none: the column goes to the end.
    const Case cases[] = {
        {"before review", {"To do", "Doing", "Review", "Done"}},
        {"after done", {"To do", "Review", "Done", "Doing"}},
        {"AFTER   To-Do", {"To do", "Doing", "Review", "Done"}},
        {"first", {"Doing", "To do", "Review", "Done"}},
        {"Start", {"Doing", "To do", "Review", "Done"}},
        {"end", {"To do", "Review", "Done", "Doing"}},
        {"", {"To do", "Review", "Done", "Doing"}},
        {nullptr, {"To do", "Review", "Done", "Doing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position ? c.position : "(none)");
        SettingFields fields;
        // For the null row the key is left out altogether, which is a different request from the
        // row with an empty value.
        if (c.position) fields.emplace_back("position", c.position);
        auto outcome = apply(request(Area::column, Operation::add, "Doing", fields));
        EXPECT_EQ(outcome.message, "Added the Doing column.");
        EXPECT_EQ(namesOf(changeOf<ColumnsChange>(outcome).columns), c.expected);
    }
}

TEST_F(SettingsTest, NewColumnIdComesFromTheClock) {
    auto outcome = apply(request(Area::column, Operation::add, "", {{"name", "Waiting"}}));
    const Column& added = changeOf<ColumnsChange>(outcome).columns.back();
    // Role, skill and bot ids are made from the name, but a column's is made from the clock's
    // milliseconds, so its name plays no part in it.
    EXPECT_EQ(added.id, "column-1767603600123");
    EXPECT_EQ(added.name, "Waiting");
    EXPECT_EQ(added.tone, ColumnTone::progress);
    // The new column has no category, although the columns around it belong to work.
    EXPECT_EQ(added.categoryId, std::nullopt);
}

TEST_F(SettingsTest, ColumnIsMovedAndRenamed) {
    // The column is taken out and put back in front, so the others keep their order.
    auto moved = apply(request(Area::column, Operation::update, "Done", {{"position", "first"}}));
    EXPECT_EQ(moved.message, "Changed the Done column.");
    EXPECT_EQ(namesOf(changeOf<ColumnsChange>(moved).columns), (Names{"Done", "To do", "Review"}));

    // A rename leaves id, tone and category alone. The id has to stay, because roles and bots
    // refer to a column by it.
    auto renamed = apply(request(Area::column, Operation::update, "review", {{"name", "Check"}}));
    EXPECT_EQ(renamed.message, "Changed the Review column.");
    const auto& columns = changeOf<ColumnsChange>(renamed).columns;
    EXPECT_EQ(namesOf(columns), (Names{"To do", "Check", "Done"}));
    EXPECT_EQ(columns[1].id, "review");
    EXPECT_EQ(columns[1].tone, ColumnTone::review);
    EXPECT_EQ(columns[1].categoryId, "work");

    // With To do taken out, Review and Done are left, and the place after Done is the end. The
    // sentence names the column as it was called before the change.
    auto both = apply(request(Area::column, Operation::update, "To do", {{"name", "Queue"}, {"position", "after done"}}));
    EXPECT_EQ(both.message, "Changed the To do column.");
    EXPECT_EQ(namesOf(changeOf<ColumnsChange>(both).columns), (Names{"Review", "Done", "Queue"}));
}

TEST_F(SettingsTest, ColumnIsRemovedAndItsWorkGoesToTheFirstOther) {
    // Without Done the board has To do and Review. Once To do is removed, Review is the first
    // column left and receives its work.
    BoardNow two = now;
    two.columns.pop_back();
    auto outcome = apply(two, request(Area::column, Operation::delete_, "To do"));
    EXPECT_EQ(outcome.message, "Removed the To do column. Anything in it moved to Review.");
    EXPECT_EQ(namesOf(changeOf<ColumnsChange>(outcome).columns), (Names{"Review"}));

    // The target is the first column left and not the nearest one: Done stood next to Review, yet
    // its work goes to To do.
    auto last = apply(request(Area::column, Operation::delete_, "Done"));
    EXPECT_EQ(last.message, "Removed the Done column. Anything in it moved to To do.");

    BoardNow one = now;
    // With a single column there is no other to take its work, so the removal is refused.
    one.columns.resize(1);
    auto refused = apply(one, request(Area::column, Operation::delete_, "To do"));
    EXPECT_EQ(refused.message, "The board needs at least one column.");
    EXPECT_FALSE(refused.change);
}

// ---- view settings ----

TEST(ViewSettings, ZoomStaysBetweenThreeQuartersAndOneAndAHalf) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double factor;
        double expected;
    };
    // The limits are 0.75 and 1.5. A factor that is not finite gives 1.0 and not the nearest
    // limit, so infinity does not become 1.5.
    const Case cases[] = {{2.0, 1.5}, {0.5, 0.75}, {1.1, 1.1}, {0.75, 0.75}, {nan, 1.0}, {inf, 1.0}, {-inf, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        // Doubles can be compared exactly here, because a factor within the limits comes back
        // untouched and the other results are exact constants.
        EXPECT_EQ(clampZoom(c.factor), c.expected);
    }
}

TEST(ViewSettings, SidebarLeavesRoomAndIsAWholeNumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double width;
        double available;
        double expected;
    };
    // The upper limit is the available width less 9, but not below 0: 100 leaves 91 and 5 leaves
    // nothing. The width is rounded with halves going up, so 250.5 gives 251. An infinite width is
    // cut to the limit, 991 of 1000, while a width that is not a number gives 0, as does an
    // available width that is not finite.
    const Case cases[] = {
        {250.4, 1000, 250.0}, {250.5, 1000, 251.0}, {500, 100, 91.0}, {400, 300, 291.0}, {120, 5, 0.0},
        {-20, 1000, 0.0},     {nan, 1000, 0.0},     {200, nan, 0.0},  {inf, 1000, 991.0}, {inf, inf, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " in " << c.available);
        EXPECT_EQ(clampSidebar(c.width, c.available), c.expected);
    }
}

TEST(ViewSettings, ZoomPanelsHaveTheirLabels) {
    EXPECT_EQ(labelOf(ZoomPanel::bots), "Bots");
    EXPECT_EQ(labelOf(ZoomPanel::board), "Board");
    EXPECT_EQ(labelOf(ZoomPanel::chat), "Chat");
    // The name is the lower-case word and is kept apart from the capitalised label.
    EXPECT_EQ(nameOf(ZoomPanel::chat), "chat");
}

}  // namespace settings_test
}  // namespace velka
