/*
 * Checks the role rules: the nine built-in roles and their texts, reading and writing a role as
 * JSON, finding roles by category or name, and choosing a name for a new bot. The lookups and the
 * naming rule take the role list as an argument, so a test changes the board by assigning the
 * fixture's list through rolesOrBuiltIn and then calls the rule on it. The order of the built-in
 * roles matters beyond its own test, because the test of the briefs picks roles by index.
 */
#include "model/roles.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace roles_test {

// googletest builds a fresh fixture for each test, so a list assigned in one test does not reach
// the next.
class RolesTest : public ::testing::Test {
protected:
    // The board's roles, handed to each rule: the built-in ones until a test sets its own.
    std::vector<Role> roles = rolesOrBuiltIn({});
};

std::vector<std::string> idsOf(const std::vector<Role>& roles) {
    std::vector<std::string> ids;
    for (const auto& role : roles) ids.push_back(role.id);
    return ids;
}

// Description and brief stay at Role's own defaults. The default columns equal the ones
// Role::fromJson fills in, so a test that cares about columns has to pass others.
Role role(std::string id, std::string name, std::string categoryId, std::string start = "todo",
          std::string done = "done") {
    Role r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.categoryId = std::move(categoryId);
    r.start = std::move(start);
    r.done = std::move(done);
    return r;
}

TEST_F(RolesTest, BuiltInRolesHaveTheirIdsNamesCategoriesAndColumnsInOrder) {
    struct Row {
        const char* id;
        const char* name;
        const char* category;
        const char* start;
        const char* done;
        const char* description;
    };
    const Row rows[] = {
        {"chief-of-staff", "Chief of Staff", "all", "todo", "done",
         "Knows what you are working on and what you need; keeps the rest in order."},
        {"developer", "Developer", "work", "todo", "review",
         "Picks up tasks, writes the code, and opens them for review."},
        {"tester", "Tester", "work", "review", "done", "Verifies finished work and files what does not behave."},
        {"script-runner", "Script Runner", "work", "todo", "done",
         "Runs scripts, jobs and one-off commands, and reports exactly what happened."},
        {"code-deployer", "Code Deployer", "work", "todo", "done",
         "Ships finished code to where it runs, verifies it, and rolls back when it has to."},
        {"financial-advisor", "Financial Advisor", "personal", "todo", "done",
         "Budgets, bills, savings and big money decisions, laid out plainly."},
        {"home-maintenance", "Home Maintenance", "personal", "todo", "done",
         "Repairs, upkeep and seasonal jobs around the house, and when to call a pro."},
        {"chef", "Chef", "personal", "todo", "done",
         "Meal plans, recipes and shopping lists that fit the week and the people eating."},
        {"gardener", "Gardener", "personal", "todo", "done",
         "Planting, lawn and garden care through the seasons, for this climate and this yard."},
    };
    // Hides the fixture's list of the same name, so this reads the built-in list directly and not
    // through rolesOrBuiltIn.
    const std::vector<Role>& roles = builtInRoles();
    ASSERT_EQ(roles.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(roles[i].id, rows[i].id);
        EXPECT_EQ(roles[i].name, rows[i].name);
        EXPECT_EQ(roles[i].categoryId, rows[i].category);
        EXPECT_EQ(roles[i].start, rows[i].start);
        EXPECT_EQ(roles[i].done, rows[i].done);
        EXPECT_EQ(roles[i].description, rows[i].description);
    }
}

TEST_F(RolesTest, BuiltInBriefsAreKeptWordForWord) {
    const std::vector<Role>& roles = builtInRoles();
    EXPECT_EQ(roles[1].brief,
              "You write and change code, and you read a codebase before you touch it. You are good at "
              "finding where something actually lives, making the smallest change that does the job, and "
              "running it to see that it worked rather than assuming. You say plainly when something cannot "
              "be done as asked, and what you did instead.");
    EXPECT_EQ(roles[2].brief,
              "You check work that says it is finished, and you assume nothing. You are good at finding the "
              "case the author did not think of, at telling a real failure from a flaky one, and at "
              "reproducing a problem before reporting it. You verify against what the task asked for, not "
              "against what was built. Saying clearly that something is broken is the job, not a failure "
              "of it.");
    // The longer briefs: their openings, their endings, and the em dashes they carry.
    struct Row {
        // Position in builtInRoles(), so moving a built-in role means changing these rows and the
        // two indexes used above.
        std::size_t index;
        const char* begins;
        const char* ends;
    };
    // Roles 1 and 2 have no row because their whole briefs are compared above.
    const Row rows[] = {
        {0, "You keep track of what the team is doing and what the person needs, and you are the only one",
         "what is waiting on somebody, and what has gone quiet, and you say so plainly without being asked."},
        {3, "You run things: shell scripts, scheduled jobs, data migrations,",
         "A run is not finished until you have checked its result, not just that it exited."},
        {4, "You take code that is finished and put it where it runs \u2014 a server, a container,",
         "what was checked and what, if anything, was rolled back."},
        {5, "You help with household money: budgets, bills and subscriptions,",
         "you never move money or sign anything yourself, and you treat account numbers and statements as private."},
        {6, "You look after the house: diagnosing what is wrong,",
         "so the next filter change or inspection is never a surprise."},
        {7, "You plan and cook: weekly meal plans, recipes, shopping lists,",
         "and what to do when something goes wrong halfway through."},
        {8, "You look after the garden and the yard: what to plant and when,",
         "You are careful about anything toxic to children or pets, and about chemicals near food."},
    };
    for (const auto& row : rows) {
        const std::string& brief = roles[row.index].brief;
        SCOPED_TRACE(roles[row.index].id);
        // With a start position of 0, rfind can match nowhere but at the beginning: it gives 0 for
        // a brief that begins with the text and npos otherwise.
        EXPECT_EQ(brief.rfind(row.begins, 0), 0u);
        std::string ends = row.ends;
        // The subtraction below is unsigned: a brief shorter than the ending would wrap to a huge
        // position and make substr throw.
        ASSERT_GE(brief.size(), ends.size());
        EXPECT_EQ(brief.substr(brief.size() - ends.size()), ends);
    }
    EXPECT_NE(roles[0].brief.find("a question from a job \u2014 a question you answer yourself"), std::string::npos);
    EXPECT_NE(roles[3].brief.find("you find out why \u2014 the exit code, stderr, the last thing it wrote \u2014 and"),
              std::string::npos);
}

TEST_F(RolesTest, RoleJsonWritesEveryKeyInOrderAndReadsBack) {
    Role r = role("ops", "Ops", "work", "doing", "shipped");
    r.description = "d";
    r.brief = "b";
    EXPECT_EQ(dumpCompact(r.toJson()),
              R"({"id":"ops","name":"Ops","categoryId":"work","description":"d","brief":"b","start":"doing","done":"shipped"})");
    EXPECT_EQ(Role::fromJson(r.toJson()), r);
    // The stored form has to write the same text as the role and give an equal role back, so
    // converting loses nothing.
    EXPECT_EQ(dumpCompact(StoredRole::from(r).toJson()), dumpCompact(r.toJson()));
    EXPECT_EQ(StoredRole::from(r).toRole(), r);
}

TEST_F(RolesTest, RoleReaderDefaultsMissingAndNullAndRefusesWrongTypes) {
    // One object shows both cases: start is present but null, while name and done are missing.
    // Either way the field gets its default.
    Role read = Role::fromJson(parseJson(R"({"id":"x","start":null})"));
    EXPECT_EQ(read.id, "x");
    EXPECT_EQ(read.name, "");
    EXPECT_EQ(read.start, "todo");
    EXPECT_EQ(read.done, "done");
    // A value of the wrong type is an error and is not converted: 3 does not become the name "3".
    EXPECT_THROW(Role::fromJson(parseJson(R"({"name":3})")), TypeError);
    EXPECT_THROW(Role::fromJson(parseJson(R"({"done":["x"]})")), TypeError);
}

TEST_F(RolesTest, CopyWithReplacesOnlyIdAndCategory) {
    Role r = role("a", "A", "work");
    Role c = r.copyWith("b");
    EXPECT_EQ(c.id, "b");
    EXPECT_EQ(c.categoryId, "work");
    Role d = r.copyWith(std::nullopt, std::string("personal"));
    EXPECT_EQ(d.id, "a");
    EXPECT_EQ(d.categoryId, "personal");
    EXPECT_EQ(d.name, "A");
}

TEST_F(RolesTest, EmptyListBringsBackBuiltInsAndOneRoleIsTheDefaultEvenWhenChief) {
    // With the built-in list the default is developer, past the chief of staff in front, but a
    // list that holds just the chief still has to give a role.
    roles = rolesOrBuiltIn({role("chief-of-staff", "Boss", "all")});
    EXPECT_EQ(roles.size(), 1u);
    EXPECT_EQ(defaultRole(roles).id, "chief-of-staff");
    roles = rolesOrBuiltIn({});
    EXPECT_EQ(idsOf(roles), (std::vector<std::string>{"chief-of-staff", "developer", "tester", "script-runner",
                                                          "code-deployer", "financial-advisor", "home-maintenance",
                                                          "chef", "gardener"}));
    EXPECT_EQ(defaultRole(roles).id, "developer");
    // No roles count as the built-in ones.
    EXPECT_EQ(defaultRole({}).id, "developer");
}

TEST_F(RolesTest, RolesOfACategoryIncludeThoseOfEveryCategory) {
    // The chief's category is "all", so it joins the four work roles here, while openRolesIn
    // leaves it out of the personal ones below.
    EXPECT_EQ(idsOf(rolesIn(roles, "work")),
              (std::vector<std::string>{"chief-of-staff", "developer", "tester", "script-runner", "code-deployer"}));
    EXPECT_EQ(idsOf(openRolesIn(roles, "personal")),
              (std::vector<std::string>{"financial-advisor", "home-maintenance", "chef", "gardener"}));
    // Asking for "all" gives the whole list, not just the chief, whose own category is that word.
    // For openRolesIn the 9 become 8.
    EXPECT_EQ(rolesIn(roles, "all").size(), 9u);
    EXPECT_EQ(idsOf(rolesIn(roles, "garden")), (std::vector<std::string>{"chief-of-staff"}));
    EXPECT_EQ(openRolesIn(roles, "all").size(), 8u);
}

TEST_F(RolesTest, LookupsByNameAreExact) {
    ASSERT_TRUE(roleByName(roles, "Tester"));
    EXPECT_EQ(roleByName(roles, "Tester")->id, "tester");
    EXPECT_FALSE(roleByName(roles, "tester"));
    EXPECT_FALSE(roleByName(roles, " Tester"));
    // Developer is a work role asked for under personal. With no role of that name in the
    // category, the search falls back to one from elsewhere.
    ASSERT_TRUE(roleFor(roles, "Developer", "personal"));
    EXPECT_EQ(roleFor(roles, "Developer", "personal")->id, "developer");
    EXPECT_FALSE(roleFor(roles, "developer", "work"));
}

TEST_F(RolesTest, RoleForPrefersTheRoleOfTheCategory) {
    // Two roles share a name, so the category decides. An empty or unknown category decides
    // nothing, and w, the first in the list, is taken.
    roles = rolesOrBuiltIn({role("w", "Helper", "work", "a", "b"), role("p", "Helper", "personal", "c", "d")});
    EXPECT_EQ(roleFor(roles, "Helper", "personal")->id, "p");
    EXPECT_EQ(roleFor(roles, "Helper", "work")->id, "w");
    EXPECT_EQ(roleFor(roles, "Helper", "")->id, "w");
    EXPECT_EQ(roleFor(roles, "Helper", "garden")->id, "w");
}

TEST_F(RolesTest, OnlyTheExactChiefIdIsReserved) {
    EXPECT_TRUE(isReserved("velka"));
    EXPECT_FALSE(isReserved("Velka"));
    EXPECT_FALSE(isReserved(" velka"));
    EXPECT_FALSE(isReserved(""));
}

// Five names for each of the 26 letters. The list has to hold every first name the rule can offer:
// one left out would count as free and be returned in place of the numbered fallback such as "Bot
// 2".
std::vector<std::string> allFirstNames() {
    return {"Ada",    "Arlo",   "Anya",   "Auden",  "Amara",   "Bo",     "Bram",   "Bianca", "Benji",   "Bly",
            "Cass",   "Cleo",   "Caspar", "Cora",   "Cyrus",   "Devin",  "Dana",   "Dexter", "Delia",   "Drew",
            "Edie",   "Ezra",   "Elsa",   "Emmet",  "Esme",    "Fern",   "Flynn",  "Freya",  "Fabian",  "Fig",
            "Gale",   "Gus",    "Greta",  "Gideon", "Goldie",  "Hattie", "Hugo",   "Harlow", "Hollis",  "Hana",
            "Ida",    "Ivo",    "Imre",   "Iris",   "Ines",    "Juno",   "Jesse",  "Jonas",  "Jem",     "Juna",
            "Kit",    "Kira",   "Koa",    "Klaus",  "Kaya",    "Lark",   "Linus",  "Lena",   "Lio",     "Luca",
            "Mira",   "Milo",   "Maeve",  "Mose",   "Marlow",  "Nova",   "Nils",   "Nadia",  "Noor",    "Nico",
            "Odie",   "Orla",   "Oscar",  "Ondine", "Otto",    "Piper",  "Pia",    "Prosper", "Perrin", "Paloma",
            "Quinn",  "Quincy", "Quilla", "Quenby", "Quade",   "Ridley", "Romy",   "Rune",   "Rosa",    "Reid",
            "Sage",   "Simone", "Soren",  "Selina", "Sully",   "Tina",   "Tobias", "Thea",   "Tarek",   "Tilly",
            "Uma",    "Ulric",  "Ursa",   "Udo",    "Unity",   "Vera",   "Vaughn", "Vida",   "Viggo",   "Vesper",
            "Wren",   "Wade",   "Willa",  "Wolf",   "Winnie",  "Xen",    "Xavi",   "Xanthe", "Ximena",  "Xander",
            "Yara",   "Yves",   "Yuna",   "Yorick", "Yael",    "Zia",    "Zeke",   "Zola",   "Zander",  "Zuri"};
}

TEST_F(RolesTest, DefaultBotNameTriesTheRoleInitialThenTheAlphabet) {
    struct Case {
        const char* roleId;
        std::vector<std::string> taken;
        const char* expected;
    };
    // Taken names are compared without case and outer blanks, so "tina" and "  TOBIAS  " rule out
    // the first two T names and leave Thea. Once all five D names are gone the search starts over
    // at A: Ada, or Anya when Ada and Arlo are taken as well. An unknown role id has no initial to
    // try and also starts at A.
    const Case cases[] = {
        {"tester", {}, "Tina"},
        {"tester", {"tina", "  TOBIAS  "}, "Thea"},
        {"developer", {"Devin", "Dana", "Dexter", "Delia", "Drew"}, "Ada"},
        {"developer", {"Devin", "Dana", "Dexter", "Delia", "Drew", "Ada", "arlo"}, "Anya"},
        {"no-such-role", {}, "Ada"},
        {"chef", {}, "Cass"},
        {"gardener", {"Gale"}, "Gus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(defaultBotName(roles, c.roleId, c.taken), c.expected);
    }
}

TEST_F(RolesTest, DefaultBotNameNumbersTheRoleNameWhenEveryFirstNameIsTaken) {
    auto taken = allFirstNames();
    ASSERT_EQ(taken.size(), 130u);
    // An unknown role id is numbered under the name Bot. Counting starts at 2, and case is ignored
    // here too, so "bot 2" moves the result on to 3.
    EXPECT_EQ(defaultBotName(roles, "unknown", taken), "Bot 2");
    taken.push_back("bot 2");
    EXPECT_EQ(defaultBotName(roles, "unknown", taken), "Bot 3");
    EXPECT_EQ(defaultBotName(roles, "chef", allFirstNames()), "Chef 2");
    // The role's name is used as stored, surrounding blanks included.
    roles = rolesOrBuiltIn({role("odd", " Odd Job ", "work")});
    // The initial is read past the leading blank, so " Odd Job " gives an O name.
    EXPECT_EQ(defaultBotName(roles, "odd", {}), "Odie");
    // The stored name ends in a blank and the number brings its own, which makes two blanks before
    // the 2.
    EXPECT_EQ(defaultBotName(roles, "odd", allFirstNames()), " Odd Job  2");
}

TEST_F(RolesTest, DefaultBotNameSkipsAnInitialOutsideTheTable) {
    // Three names without a letter from A to Z in front: a digit, the two UTF-8 bytes of an
    // accented E, and nothing at all. The hex escape ends before the l, which is not a hex digit.
    roles = rolesOrBuiltIn({role("r2", "2nd Line", "work"), role("ee", "\xC3\x89lan", "work"), role("e", "", "work")});
    EXPECT_EQ(defaultBotName(roles, "r2", {}), "Ada");
    EXPECT_EQ(defaultBotName(roles, "ee", {}), "Ada");
    EXPECT_EQ(defaultBotName(roles, "e", {}), "Ada");
    // A known role with an empty name is numbered under that empty name, which leaves a blank and
    // the 2; it does not become Bot.
    EXPECT_EQ(defaultBotName(roles, "e", allFirstNames()), " 2");
}

}  // namespace roles_test
}  // namespace velka
