/*
 * Exercises the operations that callers use on a board: bots, columns, roles, categories, skills
 * and the person's name and photo. A typical test writes a small velka.json, calls an operation,
 * then checks the result both through the matching load function and in the file, since either
 * could be right while the other is wrong. The load functions may fill in defaults or trim on the
 * way out without altering the stored board, and _config gives direct access to that stored board.
 * Several tests load first and then delete velka.json, so that its return proves a write.
 */
#include "store/board_api.hpp"

#include "cached_board_folder.hpp"
#include "platform/crypto.hpp"
#include "folder_tree.hpp"
#include "store/json_files.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velka {
namespace board_operations_test {

namespace fs = std::filesystem;
using namespace board_api;

// The role defaults to "Developer", the same role that withChief gives to a bot wrongly holding
// the chief's, so most cases need to name only an id and a name.
StoredBot bot(std::string id, std::string name, std::string role = "Developer") {
    StoredBot b;
    b.id = std::move(id);
    b.name = std::move(name);
    b.role = std::move(role);
    b.avatar = "red";
    return b;
}

// Holds just the three fields that withChief may rewrite, which keeps the expected lists short.
// Other fields, such as the avatar, need checks of their own.
struct Summary {
    std::string id;
    std::string name;
    std::string role;
    bool operator==(const Summary&) const = default;
};

std::vector<Summary> summaries(const std::vector<StoredBot>& bots) {
    std::vector<Summary> out;
    for (const StoredBot& b : bots) out.push_back({b.id, b.name, b.role});
    return out;
}

// GoogleTest finds this through the argument's namespace, so it has to stay beside Summary.
// Without it a failed comparison would print raw bytes instead of the three fields.
void PrintTo(const Summary& s, std::ostream* os) { *os << "{" << s.id << ", " << s.name << ", " << s.role << "}"; }

// A board of one category with the chief and Devin, written to its folder.
void writeSmallBoard(const testing::BoardFolder& folder) {
    // The column has a category and already bears its current name, so normaliseCategories has
    // nothing to alter in it. The chief comes first with the right name and role, so withChief
    // keeps this order.
    testing::writeFile(folder / "velka.json", R"({
      "version": 5,
      "columns": [{"id": "todo", "name": "Start", "tone": "backlog", "categoryId": "work"}],
      "bots": [
        {"id": "velka", "name": "Velka", "role": "Chief of Staff", "categoryId": "all", "avatar": "cyan"},
        {"id": "devin", "name": "Devin", "role": "Developer", "categoryId": "work", "avatar": "red"}
      ],
      "providers": [],
      "categories": [{"id": "work", "name": "Work"}]
    })");
}

// Reads the file anew at each call, so it shows what was written and not what the store holds in
// memory.
Json coreFile(const testing::BoardFolder& folder) { return readJson(folder / "velka.json"); }

std::vector<std::string> botIdsInCore(const testing::BoardFolder& folder) {
    std::vector<std::string> ids;
    // The parsed file is kept in a variable because the loop refers into it. Looping straight over
    // a part of the temporary could leave the loop with references to something already destroyed.
    const Json core = coreFile(folder);
    for (const Json& b : core["bots"]) ids.push_back(b["id"].get<std::string>());
    return ids;
}

// ---- the chief of staff ----

TEST(WithChief, TheChiefStandsFirstOnceWithItsOwnIdNameAndRole) {
    const StoredBot chief = defaultBots().front();
    struct Case {
        const char* what;
        std::vector<StoredBot> given;
        std::vector<Summary> expected;
    };
    // The chief is looked for by id first, then by name, ignoring spaces around it and letter
    // case; the role alone never makes a chief. In the fourth case the id has already decided, so
    // " VELKA " is trimmed and numbered to "VELKA 2" instead of being taken as the chief.
    const std::vector<Case> cases{
        {"no chief: the default chief comes first",
         {bot("devin", "Devin")},
         {{"velka", "Velka", "Chief of Staff"}, {"devin", "Devin", "Developer"}}},
        {"the chief by id moves to the front and keeps its own fields",
         {bot("devin", "Devin"), bot("velka", "Boss", "Helper")},
         {{"velka", "Velka", "Chief of Staff"}, {"devin", "Devin", "Developer"}}},
        {"a bot named Velka with a space after it becomes the chief",
         {bot("devin", "Devin"), bot("v2", "Velka ", "Tester")},
         {{"velka", "Velka", "Chief of Staff"}, {"devin", "Devin", "Developer"}}},
        {"a further bot with the chief's id is dropped; one named velka gets 2",
         {bot("velka", "Velka"), bot("velka", "Copy"), bot("x", " VELKA ")},
         {{"velka", "Velka", "Chief of Staff"}, {"x", "VELKA 2", "Developer"}}},
        {"two bots in the chief's role, neither the chief: the default chief, both developers",
         {bot("a", "Ann", "Chief of Staff"), bot("b", "Bob", "Chief of Staff")},
         {{"velka", "Velka", "Chief of Staff"}, {"a", "Ann", "Developer"}, {"b", "Bob", "Developer"}}},
        {"the role must be exactly the chief's to be taken away",
         {bot("a", "Ann", "chief of staff")},
         {{"velka", "Velka", "Chief of Staff"}, {"a", "Ann", "chief of staff"}}},
        {"an empty list gives the default chief alone", {}, {{"velka", "Velka", "Chief of Staff"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(summaries(withChief(c.given)), c.expected);
    }
    // The chief found by id keeps its other fields; the default chief is the seed's.
    StoredBot boss = bot("velka", "Boss", "Helper");
    // Id, name and role are set back to the chief's own, but a field like the avatar belongs to
    // the user and must survive.
    boss.avatar = "lime";
    EXPECT_EQ(withChief({boss}).front().avatar, "lime");
    EXPECT_EQ(withChief({}).front(), chief);
}

TEST(BotOperations, PatchingTheChiefKeepsItsIdAndName) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);

    // The patch asks for a new id and name as well as an avatar. The first two are overruled for
    // the chief and the third is taken, so one refused field does not void the whole patch.
    patchBot(*folder.store, "velka", Json{{"id", "boss"}, {"name", "Boss"}, {"avatar", "lime"}});
    std::vector<StoredBot> bots = loadBots(*folder.store);
    ASSERT_EQ(bots.size(), 2u);
    EXPECT_EQ(bots[0].id, "velka");
    EXPECT_EQ(bots[0].name, "Velka");
    EXPECT_EQ(bots[0].avatar, "lime");
    EXPECT_EQ(botIdsInCore(folder), (std::vector<std::string>{"velka", "devin"}));

    // A null or a value of the wrong kind takes the reader's default.
    patchBot(*folder.store, "devin", Json{{"state", nullptr}, {"doneColumnId", 7}, {"model", "opus"}});
    // The list is fetched again because the variable holds a copy from before the second patch.
    bots = loadBots(*folder.store);
    // The null state becomes "idle" and the number 7 becomes "review". The valid model in the same
    // patch is still applied.
    EXPECT_EQ(bots[1].state, "idle");
    EXPECT_EQ(bots[1].doneColumnId, "review");
    EXPECT_EQ(bots[1].model, "opus");
    EXPECT_EQ(coreFile(folder)["bots"][1]["model"], "opus");
}

TEST(BotOperations, PatchingAnUnknownBotChangesNothingButStillWrites) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);
    // This also fills the cache. If the file were removed before any load, the store would find no
    // core file and start a new seeded board instead of keeping these two bots.
    const std::vector<StoredBot> before = loadBots(*folder.store);
    fs::remove(folder / "velka.json");

    patchBot(*folder.store, "nobody", Json{{"name", "X"}});
    EXPECT_EQ(loadBots(*folder.store), before);
    EXPECT_TRUE(fs::exists(folder / "velka.json"));
}

TEST(BotOperations, RemovingTheChiefOrAnUnknownBotIsFalse) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);
    // Once the board is in memory the file can go, and whether it comes back tells if a call
    // wrote.
    board_api::detail::_config(*folder.store);
    fs::remove(folder / "velka.json");

    EXPECT_FALSE(removeBot(*folder.store, "velka"));
    EXPECT_FALSE(fs::exists(folder / "velka.json")) << "removing the chief writes nothing";
    // Both refusals return false, so the result alone does not tell a caller whether the core file
    // was written.
    EXPECT_FALSE(removeBot(*folder.store, "nobody"));
    EXPECT_TRUE(fs::exists(folder / "velka.json")) << "an unknown id still writes the core file";
    EXPECT_EQ(botIdsInCore(folder), (std::vector<std::string>{"velka", "devin"}));

    EXPECT_TRUE(removeBot(*folder.store, "devin"));
    EXPECT_EQ(botIdsInCore(folder), (std::vector<std::string>{"velka"}));
    EXPECT_TRUE(fs::is_directory(folder / "bots/devin")) << "a bot's folder outlives the bot";
}

TEST(BotOperations, CreatingReplacesInPlaceOrAppendsAndMakesTheFolder) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);

    createBot(*folder.store, bot("tina", "Tina", "Tester"));
    // The id is already on the list, so the new bot takes over Devin's place at index 1. Tina,
    // whose id was new, was added at the end and stays there.
    createBot(*folder.store, bot("devin", "Devin Two"));
    EXPECT_EQ(summaries(loadBots(*folder.store)), (std::vector<Summary>{{"velka", "Velka", "Chief of Staff"},
                                                           {"devin", "Devin Two", "Developer"},
                                                           {"tina", "Tina", "Tester"}}));
    EXPECT_TRUE(fs::is_directory(folder / "bots/tina"));
    EXPECT_EQ(botIdsInCore(folder), (std::vector<std::string>{"velka", "devin", "tina"}));

    // Saving a list without the chief puts the default chief first.
    saveBots(*folder.store, {bot("tina", "Tina", "Tester")});
    // The saved list replaces the old one as a whole: Devin is not in it and so disappears,
    // although nobody removed him by name.
    EXPECT_EQ(botIdsInCore(folder), (std::vector<std::string>{"velka", "tina"}));
}

TEST(BotOperations, LoadingFillsTheDefaultsAndLeavesOutNamelessBots) {
    testing::BoardFolder folder;
    testing::writeFile(folder / "velka.json", R"({
      "version": 5,
      "columns": [{"id": "todo", "name": "Start", "tone": "backlog", "categoryId": "work"}],
      "bots": [
        {"id": "velka", "name": "Velka", "role": "Chief of Staff", "categoryId": "all"},
        {"id": "", "name": ""},
        {"id": "a", "name": "A", "categoryId": "work", "runner": "local", "cli": ""},
        {"id": "b", "name": "B", "categoryId": "work", "runner": "api", "cli": "codex", "brief": "x", "machineId": "m1"},
        {"id": "c", "name": "C", "categoryId": "work", "runner": "remote"}
      ],
      "providers": [],
      "categories": [{"id": "work", "name": "Work"}]
    })");
    // The fields stay optional so that a default of "" can be told from a value that was never
    // filled in.
    struct Filled {
        std::string id;
        std::optional<std::string> categoryId, brief, machineId, runner, cli;
        bool operator==(const Filled&) const = default;
    };
    std::vector<Filled> got;
    for (const StoredBot& b : loadBots(*folder.store)) got.push_back({b.id, b.categoryId, b.brief, b.machineId, b.runner, b.cli});
    // An empty or missing cli becomes "claude-code". A missing runner and the unknown "remote"
    // both become "cli", while "local" and "api" are kept. A missing brief or machine becomes an
    // empty string.
    const std::vector<Filled> expected{
        {"velka", "all", "", "", "cli", "claude-code"},
        {"a", "work", "", "", "local", "claude-code"},
        {"b", "work", "x", "m1", "api", "codex"},
        {"c", "work", "", "", "cli", "claude-code"},
    };
    EXPECT_TRUE(got == expected);
    // The board itself keeps what it read.
    EXPECT_EQ(board_api::detail::_config(*folder.store).bots[1].id, "");
    EXPECT_EQ(board_api::detail::_config(*folder.store).bots[4].runner, "remote");
}

// ---- columns, roles, categories, skills ----

TEST(ColumnOperations, ABoardWithoutColumnsShowsTheSeedColumnsOfItsCategoriesWithoutStoringThem) {
    testing::BoardFolder folder;
    testing::writeFile(folder / "velka.json", R"({
      "version": 5, "columns": [], "bots": [], "providers": [],
      "categories": [{"id": "home", "name": "Home"}, {"id": "personal", "name": "Personal"}]
    })");
    Config& board = board_api::detail::_config(*folder.store);
    // The first load gave the board its seed columns in memory; an empty list shows the same.
    board.columns.clear();
    std::vector<std::string> got;
    for (const StoredColumn& c : loadBoard(*folder.store)) got.push_back(c.id + "/" + c.name + "/" + c.categoryId.value_or("-"));
    // The category "personal" gets no "review" column: "home" has five columns and "personal"
    // four, nine in all. This differs from normaliseCategories, which gives an empty board five
    // for each category.
    EXPECT_EQ(got, (std::vector<std::string>{"backlog/Draft/home", "todo/Start/home", "progress/In progress/home",
                                             "review/Test/home", "done/Done/home", "backlog/Draft/personal",
                                             "todo/Start/personal", "progress/In progress/personal",
                                             "done/Done/personal"}));
    EXPECT_TRUE(board_api::detail::_config(*folder.store).columns.empty());
    // Neither the load nor loadBoard has written the seed columns, so the file still has its empty
    // list.
    EXPECT_EQ(coreFile(folder)["columns"], Json::array());
}

TEST(ColumnOperations, AColumnWithoutCategoryIsGivenOutWithAnEmptyOne) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);
    // The column is pushed straight onto the loaded board, past the step at load that would have
    // given it a category.
    board_api::detail::_config(*folder.store).columns.push_back(StoredColumn{"x", "X", "done", std::nullopt});
    const std::vector<StoredColumn> columns = loadBoard(*folder.store);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1].categoryId, std::optional<std::string>(""));
    // The empty string exists only in the list handed out; the board still has no value, so
    // normaliseCategories can recognise the column as untagged.
    EXPECT_EQ(board_api::detail::_config(*folder.store).columns[1].categoryId, std::nullopt);
}

TEST(ColumnOperations, SavesReplaceTheListsAndWriteTheirSection) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);

    saveBoard(*folder.store, {StoredColumn{"a", "A", "progress", "work"}});
    saveCategories(*folder.store, {Category{"work", "Work"}, Category{"garden", "Garden"}});
    saveRoles(*folder.store, {StoredRole{.id = "r", .name = "Runner", .categoryId = "work"}});
    const Json core = coreFile(folder);
    // The file is read after all three saves, and "garden" still has no column. Saving categories
    // does not hand out columns.
    EXPECT_EQ(core["columns"], Json::parse(R"([{"id": "a", "name": "A", "tone": "progress", "categoryId": "work"}])"));
    EXPECT_EQ(core["categories"],
              Json::parse(R"([{"id": "work", "name": "Work"}, {"id": "garden", "name": "Garden"}])"));
    EXPECT_EQ(core["roles"][0]["name"], "Runner");
    EXPECT_EQ(loadRoles(*folder.store).size(), 1u);
    EXPECT_EQ(loadCategories(*folder.store).size(), 2u);

    saveSkills(*folder.store, {StoredSkill{"tidy", "Tidy", "Keeps things tidy.", {"mess"}, "Put it away."}});
    // The first field names the folder. The given text has no line break at its end, but the file
    // gets one.
    EXPECT_EQ(testing::readFile(folder / "skills/tidy/SKILL.md"),
              "---\nname: Tidy\ndescription: Keeps things tidy.\nwhen: mess\n---\n\nPut it away.\n");
    EXPECT_EQ(loadSkills(*folder.store).front().when, (std::vector<std::string>{"mess"}));
}

TEST(ColumnOperations, ABoardWithoutRolesOrCategoriesGivesEmptyLists) {
    testing::BoardFolder folder;
    // Both lists are unset in memory after the load. Unlike missing columns, which are replaced by
    // seed columns when shown, missing roles and categories are simply given out as empty lists.
    board_api::detail::_config(*folder.store).roles.reset();
    board_api::detail::_config(*folder.store).categories.reset();
    EXPECT_TRUE(loadRoles(*folder.store).empty());
    EXPECT_TRUE(loadCategories(*folder.store).empty());
}

// ---- the person ----

TEST(PersonOperations, NamesAndDetailsAreTrimmedAndClipped) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);
    struct Case {
        std::string given;
        std::size_t limit;
        std::string expected;
    };
    const std::string fifty(50, 'n');
    // "😀" is two UTF-16 units: a cut never splits it.
    const std::string smiles = std::string(39, 'a') + "\xF0\x9F\x98\x80";
    for (const Case& c : {Case{"  Jane  ", 40, "Jane"}, Case{fifty, 40, std::string(40, 'n')},
                          Case{smiles, 40, std::string(39, 'a')}, Case{"\n\t", 40, ""},
                          Case{std::string(61, 'l'), 60, std::string(60, 'l')}}) {
        EXPECT_EQ(board_api::detail::_clip(c.given, c.limit), c.expected) << c.given;
    }

    saveUserName(*folder.store, "  Jane Doe ");
    saveUserAvatar(*folder.store, " lime ");
    saveUserDetails(*folder.store, std::string(" jane@example.com "), std::nullopt);
    // A detail passed as nullopt is left alone: this call sets the last name, and the e-mail from
    // the call before is still in the file.
    saveUserDetails(*folder.store, std::nullopt, std::string(" Doe"));
    Json core = coreFile(folder);
    EXPECT_EQ(core["userName"], "Jane Doe");
    EXPECT_EQ(core["userAvatar"], "lime");
    EXPECT_EQ(core["userEmail"], "jane@example.com");
    EXPECT_EQ(core["userLastName"], "Doe");
    EXPECT_EQ(loadUserName(*folder.store), "Jane Doe");
    EXPECT_EQ(loadUserAvatar(*folder.store), "lime");

    // An empty name is stored as empty and so leaves the core file.
    saveUserName(*folder.store, "   ");
    EXPECT_FALSE(coreFile(folder).contains("userName"));
}

TEST(PersonOperations, WithoutAStoredNameTheAccountNameStandsIn) {
    testing::EngineSeeingEnvironment machine;
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
    };
    // Dots, underscores and hyphens separate words, and a run of them counts as one, so "a..b__c"
    // gives "A B C". General account names such as "root" are refused in any letter case, as are
    // names that start with a digit or underscore or have a space inside. Forty characters are
    // accepted, but 41 give nothing rather than a shortened name.
    const std::vector<Case> cases{
        {{{"USER", "jane.doe"}}, "Jane Doe"},
        {{{"USER", " jane.doe "}}, "Jane Doe"},
        {{{"LOGNAME", "mary_ann-smith"}}, "Mary Ann Smith"},
        {{{"USERNAME", "a..b__c"}}, "A B C"},
        {{{"USER", "élodie.martin"}}, "Élodie Martin"},
        {{{"USER", "jane2"}}, "Jane2"},
        {{{"USER", "ec2-user"}}, ""},
        {{{"USER", "Root"}}, ""},
        {{{"USER", "ADMINISTRATOR"}}, ""},
        {{{"USER", "ubuntu"}}, ""},
        {{{"USER", "1jane"}}, ""},
        {{{"USER", "jane doe"}}, ""},
        {{{"USER", "_jane"}}, ""},
        {{{"USER", std::string(40, 'j')}}, std::string("J") + std::string(39, 'j')},
        {{{"USER", std::string(41, 'j')}}, ""},
        {{}, ""},
        // The first variable that is set counts, even when another would name a person.
        {{{"USER", "root"}, {"LOGNAME", "jane"}}, ""},
    };
    for (const Case& c : cases) {
        machine.environment = c.env;
        EXPECT_EQ(board_api::detail::_accountName(), c.expected) << (c.env.empty() ? "(none)" : c.env.begin()->second);
    }
    // The loop leaves only the variables of its last case. The process's own environment is put
    // back before the folder is made.
    machine.environment = platform::processEnvironment();

    testing::BoardFolder folder;
    writeSmallBoard(folder);
    machine.environment = {{"USER", "jane.doe"}};
    EXPECT_EQ(loadUserName(*folder.store), "Jane Doe");
    // A stored name made only of spaces counts as none, so the account name is used again.
    board_api::detail::_config(*folder.store).userName = "  ";
    EXPECT_EQ(loadUserName(*folder.store), "Jane Doe");
    // The value is set directly and has not been trimmed by saveUserName, so this shows that
    // loadUserName trims as well.
    board_api::detail::_config(*folder.store).userName = " Mary ";
    EXPECT_EQ(loadUserName(*folder.store), "Mary");
}

// The size is that of the raw data before encoding. One byte value is repeated, which is no real
// picture, yet such an address is accepted: the check goes by the stated type, the encoding and
// the size, not by the image content.
std::string pngAddress(std::size_t bytes) {
    return "data:image/png;base64," + crypto::base64Encode(std::string(bytes, '\x89'));
}

TEST(PersonOperations, APhotoMustBeAnImageOfUpToSixMebibytes) {
    struct Case {
        const char* what;
        std::string address;
        bool stored;
    };
    // Ten bytes leave one over after three groups of three, so the encoded text ends in "==" and
    // the accepted cases cover padding too.
    const std::string tiny = crypto::base64Encode("0123456789");
    // The limit applies to decoded bytes: 6 × 1024 × 1024 = 6291456, which is 8388608 characters
    // once encoded. Each refused address departs from the accepted form in one respect;
    // "AAAA-AAA", for instance, has a proper length and fails only on the hyphen.
    const std::vector<Case> cases{
        {"a PNG of 10 bytes", pngAddress(10), true},
        {"a JPEG", "data:image/jpeg;base64," + tiny, true},
        {"a WebP", "data:image/webp;base64," + tiny, true},
        {"a GIF", "data:image/gif;base64," + tiny, true},
        {"exactly 6 MiB", pngAddress(6291456), true},
        {"one byte over 6 MiB", pngAddress(6291457), false},
        {"an SVG", "data:image/svg+xml;base64," + tiny, false},
        {"image/jpg is not a type", "data:image/jpg;base64," + tiny, false},
        {"capital letters", "DATA:image/png;base64," + tiny, false},
        {"no base64 marker", "data:image/png," + tiny, false},
        {"nothing encoded", "data:image/png;base64,", false},
        {"a letter outside base64", "data:image/png;base64,AAAA-AAA", false},
        {"a line break", "data:image/png;base64," + tiny + "\n", false},
        {"bad padding", "data:image/png;base64,AAA=A", false},
        {"a space", "data:image/png;base64, " + tiny, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so that a photo stored by an earlier one cannot make a
        // refusal look like a success.
        testing::BoardFolder folder;
        writeSmallBoard(folder);
        EXPECT_EQ(saveUserPhoto(*folder.store, c.address), c.stored);
        EXPECT_EQ(loadUserAvatar(*folder.store), c.stored ? "photo" : "");
        // A refused address must leave no trace, not even an empty "user" folder.
        EXPECT_EQ(fs::exists(folder / "user"), c.stored);
        if (c.stored) {
            // The same text comes back, so both the image type and the bytes survive being turned
            // into a file and read again.
            EXPECT_EQ(loadUserPhoto(*folder.store), c.address);
        }
    }
}

TEST(PersonOperations, ANewPhotoReplacesTheOldOneAndATooLargeOneLeavesIt) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);
    testing::writeFile(folder / "user/avatar.jpg", "old photo");
    testing::writeFile(folder / "user/notes.txt", "kept");
    // The photo is found by its file, though no avatar choice was ever saved, and the ending
    // ".jpg" is given out as image/jpeg.
    EXPECT_EQ(loadUserPhoto(*folder.store), "data:image/jpeg;base64," + crypto::base64Encode("old photo"));

    EXPECT_FALSE(saveUserPhoto(*folder.store, pngAddress(6291457)));
    // The size is judged before the old photo is touched, so a refused upload costs the user
    // nothing.
    EXPECT_EQ(testing::readFile(folder / "user/avatar.jpg"), "old photo");

    ASSERT_TRUE(saveUserPhoto(*folder.store, pngAddress(10)));
    // The new photo has another ending and so another file name. The old "avatar.jpg" has to be
    // deleted, or two photos would lie side by side, while a file that is not an avatar stays.
    EXPECT_EQ(testing::filesOf(folder.path() / "user"),
              (std::map<std::string, std::string>{{"avatar.png", std::string(10, '\x89')}, {"notes.txt", "kept"}}));
    EXPECT_EQ(coreFile(folder)["userAvatar"], "photo");

    clearUserPhoto(*folder.store);
    EXPECT_FALSE(fs::exists(folder / "user/avatar.png"));
    EXPECT_EQ(loadUserPhoto(*folder.store), "");
    EXPECT_EQ(loadUserAvatar(*folder.store), "photo") << "the avatar choice stays";
    // Clearing again with no photo left must pass quietly.
    clearUserPhoto(*folder.store);
}

TEST(PersonOperations, APhotoThatCannotBeWrittenRaises) {
    testing::BoardFolder folder;
    writeSmallBoard(folder);
    // A plain file where the folder "user" should be.
    testing::writeFile(folder / "user", "in the way");
    // A write failure raises, whereas an unsuitable address only returns false, so callers have
    // two outcomes to handle.
    EXPECT_THROW(saveUserPhoto(*folder.store, pngAddress(10)), FileError);
    // The choice "photo" must not be left set after a failed write, or the board would point at a
    // picture that does not exist. Reading the photo then gives an empty string and does not
    // raise.
    EXPECT_EQ(loadUserAvatar(*folder.store), "");
    EXPECT_EQ(loadUserPhoto(*folder.store), "");
}

}  // namespace board_operations_test
}  // namespace velka
