/*
 * Sends the board's requests through its request table to a store on a data folder and checks the
 * answer, the change announced to clients and what the folder holds afterwards. A typical test
 * saves through one request, looks at the last change and loads again from disk, so a value that
 * lives only in memory does not pass. New secret values need an open vault, so tests that bring
 * them open it first, and later look for the plain values in the folder's files. Refusals are
 * checked by comparing the folder before and after, and two parameterised suites run the same
 * refusal over a whole group of saves. The list of changes grows as requests run and is cleared
 * wherever a test needs to know what one step announced.
 */
#include "board_requests_fixture.hpp"

#include "store/board_api_tasks_plugins_providers.hpp"

#include <algorithm>

namespace velka::testing {
namespace board_api_requests_test {

// The complete list of bound names, in groups for reading; the test sorts a copy before comparing.
// A request added to or taken from the board has to be added or removed here as well.
const std::vector<std::string> kBoardRequests = {
    "board:load",          "board:save",          "board:path",           "board:user-name",
    "board:set-user-name", "board:me",            "board:save-me",        "board:set-user-photo",
    "board:clear-user-photo", "roles:load",       "roles:save",           "categories:load",
    "categories:save",     "bots:load",           "bots:save",            "bots:create",
    "bots:patch",          "bots:remove",         "bots:path",            "tasks:adopt-secrets",
    "tasks:load",          "tasks:save",          "tasks:create",         "tasks:patch",
    "tasks:remove",        "tasks:add-comment",   "tasks:edit-comment",   "tasks:remove-comment",
    "plugins:load",        "plugins:save",         "plugins:set-secrets",
    "plugins:path",        "skills:load",         "skills:save",          "skills:path",
    "providers:load",      "providers:save",      "providers:path",       "providers:encryption",
    "vault:status",        "vault:unlock",        "vault:set-passphrase", "vault:lock",
};

// A complete task as a client sends it, with secrets as the one part that varies. Left out, they
// are an empty object, so the task can be saved without a vault. Its file in the data folder is
// tasks/task-101.json.
Json task101(Json secrets = Json::object()) {
    return Json{{"id", "t101"},      {"number", "TASK-101"},  {"categoryId", "work"}, {"title", "Renew the domain"},
                {"body", "Before May"}, {"implementation", ""}, {"acceptance", ""},      {"testingRequired", false},
                {"error", ""},       {"botId", "devin"},      {"columnId", "todo"},    {"secrets", std::move(secrets)},
                {"comments", Json::array()}, {"recurrence", nullptr}, {"dependency", nullptr}, {"lastRunAt", nullptr}};
}

// Gives the first match, or a null value if there is none, so a test can compare with Json() to
// show that an entry is gone. The elements must be objects, since reading a key with a default
// throws on anything else.
Json findById(const Json& list, const std::string& id) {
    for (const auto& item : list)
        if (item.value("id", "") == id) return item;
    return Json();
}

using BoardRequests = BoardRequestsTest;

TEST_F(BoardRequests, BindsTheFortyThreeRequestsOnceEach) {
    std::vector<std::string> expected = kBoardRequests;
    std::sort(expected.begin(), expected.end());
    // The names are compared as a sorted list, so a missing, an extra or a doubled name fails.
    EXPECT_EQ(requests.table.names(), expected);
    // Binding the same requests again must throw instead of quietly replacing the handlers. The
    // message names the first clash, board:load, and the failure line is reached only if nothing
    // was thrown.
    try {
        registerApiHandlers(requests.table, *store);
        ADD_FAILURE() << "a second registration must fail";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "two handlers registered for board:load");
    }
}

// The reading requests announce nothing; on a new folder they answer the seeded board.
TEST_F(BoardRequests, ReadingRequestsAnnounceNothing) {
    const std::string core = folder / "velka.json";
    // The path requests of all five areas answer with the same file, velka.json, even though
    // tasks, bots and skills also have files of their own.
    for (const char* name : {"board:path", "bots:path", "plugins:path", "skills:path", "providers:path"})
        EXPECT_EQ(ok(name), Json(core)) << name;
    // No vault was set up in this test, so the answer is false.
    EXPECT_EQ(ok("providers:encryption"), Json(false));
    EXPECT_EQ(ok("board:load").size(), 9u);  // five columns for work, four for personal
    EXPECT_EQ(ok("bots:load").size(), 9u);
    EXPECT_EQ(ok("bots:load")[0]["id"], "velka");
    EXPECT_EQ(ok("tasks:load"), Json::array());
    EXPECT_EQ(ok("plugins:load"), Json::array());
    EXPECT_EQ(ok("skills:load"), Json::array());
    EXPECT_EQ(ok("providers:load"), Json::array());
    EXPECT_EQ(ok("roles:load"), Json::array());
    EXPECT_EQ(ok("categories:load"),
              Json::parse(R"([{"id":"work","name":"Work"},{"id":"personal","name":"Personal"}])"));
    // A vault that does not exist reports locked as false, so a client has to look at "exists" to
    // tell it from an open one.
    EXPECT_EQ(ok("vault:status"),
              Json::parse(R"({"exists":false,"locked":false,"remembered":false,"canRemember":false,"entries":0})"));
    // The core file exists although this test sent only reading requests, and still no change may
    // have been announced.
    EXPECT_TRUE(std::filesystem::exists(core));
    EXPECT_TRUE(changes.empty());
}

TEST_F(BoardRequests, ColumnsSavedReadBackFromDisk) {
    Json columns = Json::parse(R"([{"id":"inbox","name":"Inbox","tone":"backlog","categoryId":"work"},
                                   {"id":"shipped","name":"Shipped","tone":"done","categoryId":"work"}])");
    // Arguments are given by position, so the list of columns is wrapped in one more array as
    // argument 0. Passing the columns directly would make the first column the argument.
    EXPECT_EQ(ok("board:save", Json::array({columns})), Json());
    EXPECT_EQ(lastChange(), announced("board", "board:save"));
    // The second category has no columns of its own, so the load fits it a copy of the first's.
    Json loaded = fromDisk("board:load");
    // Two columns were saved for work and two copies were made for personal, which gives four.
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[0], columns[0]);
    EXPECT_EQ(loaded[1], columns[1]);
    EXPECT_EQ(loaded[2]["categoryId"], "personal");
}

TEST_F(BoardRequests, PersonDetailsSavedReadBackFromDisk) {
    // The name is stored without the spaces around it.
    ok("board:set-user-name", Json::array({"  Ada  "}));
    EXPECT_EQ(lastChange(), announced("board", "board:set-user-name"));
    EXPECT_EQ(fromDisk("board:user-name"), "Ada");

    ok("board:save-me", Json::array({{{"name", "Grace"}, {"avatar", "lime"}, {"lastName", "Hopper"}, {"email", "g@navy.mil"}}}));
    EXPECT_EQ(lastChange(), announced("board", "board:save-me"));
    // The answer to board:me has just three keys. The last name and the email are stored but not
    // part of it, so they are read from velka.json below.
    EXPECT_EQ(fromDisk("board:me"), Json::parse(R"({"name":"Grace","avatar":"lime","photo":""})"));
    const Json core = Json::parse(readFile(folder / "velka.json"));
    EXPECT_EQ(core["userLastName"], "Hopper");
    EXPECT_EQ(core["userEmail"], "g@navy.mil");

    // Without "lastName" and "email" the details stay; without "name" the stored name goes.
    ok("board:save-me", Json::array({{{"avatar", "red"}}}));
    const Json after = Json::parse(readFile(folder / "velka.json"));
    // Either form of a removed name passes, a missing key or an empty text. The check for the key
    // comes first because indexing a const object with a key it does not have is not allowed.
    EXPECT_FALSE(after.contains("userName") && after["userName"] != "");
    EXPECT_EQ(after["userAvatar"], "red");
    EXPECT_EQ(after["userLastName"], "Hopper");
}

TEST_F(BoardRequests, PhotoStoredAndClearedOnDisk) {
    const std::string png = "data:image/png;base64,iVBORw0KGgoAAAAN";
    // A stored photo answers true and lands in a file whose ending follows the image type in the
    // data URL, png here.
    EXPECT_EQ(ok("board:set-user-photo", Json::array({png})), Json(true));
    EXPECT_EQ(lastChange(), announced("board", "board:set-user-photo"));
    EXPECT_TRUE(std::filesystem::exists(folder / "user/avatar.png"));
    Json me = fromDisk("board:me");
    // The photo comes back as the same data URL that was sent, and storing it has also switched
    // the avatar to "photo".
    EXPECT_EQ(me["photo"], png);
    EXPECT_EQ(me["avatar"], "photo");

    // An SVG image is turned down with the answer false, not with a failure.
    EXPECT_EQ(ok("board:set-user-photo", Json::array({"data:image/svg+xml;base64,PHN2Zz4="})), Json(false));
    // Emptied here so that the change looked at below can only come from clearing the photo.
    changes.clear();
    EXPECT_EQ(ok("board:clear-user-photo"), Json());
    EXPECT_EQ(lastChange(), announced("board", "board:clear-user-photo"));
    EXPECT_FALSE(std::filesystem::exists(folder / "user/avatar.png"));
    EXPECT_EQ(fromDisk("board:me")["photo"], "");
}

TEST_F(BoardRequests, RolesAndCategoriesSavedReadBackFromDisk) {
    // The roles are compared whole after reading back, so both the one for all categories and the
    // one with a brief of its own must keep every key.
    Json roles = Json::parse(R"([{"id":"chief-of-staff","name":"Chief of Staff","categoryId":"all","description":"Runs the board",
                                  "brief":"","start":"todo","done":"done"},
                                 {"id":"editor","name":"Editor","categoryId":"work","description":"Edits",
                                  "brief":"Short sentences.","start":"review","done":"done"}])");
    ok("roles:save", Json::array({roles}));
    EXPECT_EQ(lastChange(), announced("roles", "roles:save"));
    EXPECT_EQ(fromDisk("roles:load"), roles);

    // The saved list replaces the stored one: personal is no longer there and garden is new.
    Json categories = Json::parse(R"([{"id":"work","name":"Work"},{"id":"garden","name":"Garden"}])");
    ok("categories:save", Json::array({categories}));
    EXPECT_EQ(lastChange(), announced("categories", "categories:save"));
    EXPECT_EQ(fromDisk("categories:load"), categories);
}

TEST_F(BoardRequests, BotsSavedCreatedPatchedRemovedOnDisk) {
    // The seeded bots come in a fixed order, the chief first and devin second, and the indexes
    // below rely on it.
    Json bots = ok("bots:load");
    // A text among the bots is ignored.
    Json list = Json::array({bots[0], "not a bot", bots[1]});
    ok("bots:save", Json::array({list}));
    EXPECT_EQ(lastChange(), announced("bots", "bots:save"));
    Json saved = fromDisk("bots:load");
    // Three elements were sent and the text was skipped. The seven other seeded bots are gone,
    // because a save replaces the whole list.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1]["id"], "devin");

    Json ivy = {{"id", "ivy"}, {"name", "Ivy"}, {"role", "Developer"}, {"categoryId", "work"}, {"avatar", "green"}};
    ok("bots:create", Json::array({ivy}));
    EXPECT_EQ(lastChange(), announced("bots", "bots:create"));
    EXPECT_EQ(findById(fromDisk("bots:load"), "ivy")["name"], "Ivy");
    // Creating a bot also makes its folder under bots, named after its id.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "bots/ivy"));

    // A patch takes the id and a map of the fields to change; both fields must be found on disk
    // afterwards.
    ok("bots:patch", Json::array({"ivy", {{"state", "working"}, {"name", "Ivy Two"}}}));
    EXPECT_EQ(lastChange(), announced("bots", "bots:patch"));
    Json patched = findById(fromDisk("bots:load"), "ivy");
    EXPECT_EQ(patched["state"], "working");
    EXPECT_EQ(patched["name"], "Ivy Two");

    EXPECT_EQ(ok("bots:remove", Json::array({"ivy"})), Json(true));
    EXPECT_EQ(lastChange(), announced("bots", "bots:remove"));
    EXPECT_EQ(findById(fromDisk("bots:load"), "ivy"), Json());
    // The chief of staff cannot be removed: the answer is false, as opposed to true for ivy above.
    EXPECT_EQ(ok("bots:remove", Json::array({"velka"})), Json(false));
}

TEST_F(BoardRequests, SkillsSavedReadBackFromDisk) {
    Json skills = Json::parse(R"([{"id":"triage","name":"Triage","description":"Sort the inbox",
                                   "when":["a new task arrives"],"body":"Read it, then file it."}])");
    // All five keys are given, because the comparison after reading back covers the skill as a
    // whole.
    ok("skills:save", Json::array({skills}));
    EXPECT_EQ(lastChange(), announced("skills", "skills:save"));
    EXPECT_EQ(fromDisk("skills:load"), skills);
    // A skill is kept as a SKILL.md in a folder named after its id, and the load above has read it
    // back from there.
    EXPECT_TRUE(std::filesystem::exists(folder / "skills/triage/SKILL.md"));
}

TEST_F(BoardRequests, TasksCreatedPatchedRemovedOnDiskWithSecretsOnlyInTheVault) {
    // The vault has to be open before a task brings new secret values, otherwise the create is
    // refused.
    openVault();
    ok("tasks:create", Json::array({task101({{"API_KEY", "sk-live-123"}, {"TOKEN", "tok-456"}})}));
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:create", "t101"));
    ASSERT_TRUE(std::filesystem::exists(folder / "tasks/task-101.json"));
    // Checked right after the create, when the values have just been through the store: neither
    // may stand in plain text in the data folder.
    EXPECT_FALSE(anyFileHolds("sk-live-123"));
    EXPECT_FALSE(anyFileHolds("tok-456"));

    Json loaded = fromDisk("tasks:load");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]["title"], "Renew the domain");
    // A reader gets the names of the secrets and not their values; the line after next searches
    // the whole loaded task for one of the values.
    EXPECT_EQ(loaded[0]["secretNames"], Json::parse(R"(["API_KEY","TOKEN"])"));
    EXPECT_EQ(loaded[0].dump().find("sk-live-123"), std::string::npos);

    // A patch that sends only the column keeps the secrets and every other field.
    ok("tasks:patch", Json::array({"t101", {{"columnId", "progress"}}}));
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:patch", "t101"));
    Json moved = fromDisk("tasks:load")[0];
    // The expected task is the loaded one with a single field changed, so a patch that lost or
    // reset any other field would show.
    Json expected = loaded[0];
    expected["columnId"] = "progress";
    EXPECT_EQ(moved, expected);

    // Naming one secret with null keeps it; the one left out is dropped.
    ok("tasks:patch", Json::array({"t101", {{"secrets", {{"TOKEN", nullptr}}}}}));
    EXPECT_EQ(fromDisk("tasks:load")[0]["secretNames"], Json::parse(R"(["TOKEN"])"));
    changes.clear();

    ok("tasks:remove", Json::array({"t101"}));
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:remove", "t101"));
    EXPECT_FALSE(std::filesystem::exists(folder / "tasks/task-101.json"));
    EXPECT_EQ(fromDisk("tasks:load"), Json::array());
}

// Reading one task must give the same JSON as its entry in the full list, and the answer is still
// a list, with one element or none.
TEST_F(BoardRequests, ATaskIsReadAloneByItsIdAsTheWholeListHandsItOut) {
    openVault();
    ok("tasks:create", Json::array({task101({{"API_KEY", "sk-live-123"}})}));
    Json second = task101({});
    second["id"] = "t102";
    second["number"] = "TASK-102";
    second["title"] = "Pay the invoice";
    ok("tasks:create", Json::array({second}));
    // Serves as the reference for all comparisons below, with t101 at index 0 and t102 at index 1.
    const Json all = fromDisk("tasks:load");
    ASSERT_EQ(all.size(), 2u);
    // The same map the whole list holds, secret names and all; an unknown id gives none.
    EXPECT_EQ(ok("tasks:load", Json::array({"t102"})), Json::array({all[1]}));
    // The same check with the task read again from disk, so that reading one task does not depend
    // on an already loaded board.
    EXPECT_EQ(fromDisk("tasks:load", Json::array({"t101"})), Json::array({all[0]}));
    EXPECT_EQ(ok("tasks:load", Json::array({"t999"})), Json::array());
    // An argument that is not a text asks for every task, as none does.
    EXPECT_EQ(ok("tasks:load", Json::array({101})), all);
    changes.clear();
    ok("tasks:load", Json::array({"t101"}));
    EXPECT_TRUE(changes.empty());
}

// Saving the whole list replaces what is there: t101 is not in it, so its file is deleted, and
// t102 gets a file although it was not created before.
TEST_F(BoardRequests, TasksSavedAsAWholeListOnDisk) {
    ok("tasks:create", Json::array({task101()}));
    Json second = task101();
    second["id"] = "t102";
    second["number"] = "TASK-102";
    second["title"] = "Water the plants";
    changes.clear();
    ok("tasks:save", Json::array({Json::array({second})}));
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:save"));
    Json loaded = fromDisk("tasks:load");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]["id"], "t102");
    EXPECT_FALSE(std::filesystem::exists(folder / "tasks/task-101.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "tasks/task-102.json"));
}

// A client's new task never takes the place of one the board holds: the request is refused
// with a sentence, nothing is written and nothing is announced. The engine's own callers of
// the store still replace.
TEST_F(BoardRequests, AClientsCreateOnATakenIdIsRefusedWhileTheEnginesOwnStillReplaces) {
    // The first task carries a comment so that a replacement could be noticed by its loss, not
    // only by the title.
    Json first = task101();
    first["comments"] = Json::parse(R"([{"id":"c1","author":"Ada","authorType":"bot","text":"Started","at":"2026-03-02T09:00:00Z"}])");
    ok("tasks:create", Json::array({first}));
    changes.clear();
    // The file's text is kept to compare byte for byte, which also catches a refused request that
    // rewrites the file.
    const std::string fileBefore = readFile(folder / "tasks/task-101.json");

    Json second = task101();
    second["title"] = "Someone else's task";
    // The request is expected to fail, so it goes through ask, which hands back the failure text
    // to compare.
    const Answer refused = ask("tasks:create", Json::array({second}));
    EXPECT_EQ(refused.failure,
              "the board already holds TASK-101 under the id t101; a new task takes a number the board has not given, "
              "so nothing was changed");
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(readFile(folder / "tasks/task-101.json"), fileBefore);
    Json loaded = fromDisk("tasks:load");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]["title"], "Renew the domain");
    EXPECT_EQ(loaded[0]["comments"], first["comments"]);

    // Under a number the board has not given, the same task is filed beside it.
    second["id"] = "t102";
    second["number"] = "TASK-102";
    ok("tasks:create", Json::array({second}));
    EXPECT_EQ(fromDisk("tasks:load").size(), 2u);

    // Calls the store's function directly, past the request handler that refuses a taken id. The
    // task is replaced as a whole and not merged, so the comment of the first one is gone.
    board_api::createTask(*store, SentTask::fromJson(Json{{"id", "t101"}, {"number", "TASK-101"}, {"title", "Filed by the run loop"}}));
    loaded = fromDisk("tasks:load");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(findById(loaded, "t101")["title"], "Filed by the run loop");
    EXPECT_EQ(findById(loaded, "t101")["comments"], Json::array());
}

// Comments are added to, edited in and removed from the comments the board holds when the
// request arrives, so one made meanwhile by a bot or another window stays.
TEST_F(BoardRequests, CommentsChangeTheBoardsOwnListOneAtATime) {
    ok("tasks:create", Json::array({task101()}));
    // Builds a comment with all five keys and a fixed time, so that lists can be compared as a
    // whole. Sam stands for the person and any other author for a bot.
    auto comment = [](const std::string& id, const std::string& author, const std::string& text) {
        return Json{{"id", id}, {"author", author}, {"authorType", author == "Sam" ? "user" : "bot"}, {"text", text},
                    {"at", "2026-03-02T09:00:00.000"}};
    };
    // A bot comments through a patch of the whole list, as the engine's own callers do.
    ok("tasks:patch", Json::array({"t101", {{"comments", Json::array({comment("c1", "Ada", "Started")})}}}));
    changes.clear();

    // An added comment goes to the end of the list and leaves the bot's comment in place.
    EXPECT_EQ(ok("tasks:add-comment", Json::array({"t101", comment("c2", "Sam", "Thanks")})), Json(true));
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:add-comment", "t101"));
    EXPECT_EQ(fromDisk("tasks:load")[0]["comments"],
              Json::array({comment("c1", "Ada", "Started"), comment("c2", "Sam", "Thanks")}));
    // Sent again after a lost answer, it is not added twice.
    EXPECT_EQ(ok("tasks:add-comment", Json::array({"t101", comment("c2", "Sam", "Thanks")})), Json(false));
    EXPECT_EQ(fromDisk("tasks:load")[0]["comments"].size(), 2u);

    // The bot's patch brings c3 between the person's requests. The edit and the removal that
    // follow name one comment each, so c3 must still be there after both.
    ok("tasks:patch", Json::array({"t101", {{"comments", Json::array({comment("c1", "Ada", "Started"),
                                                                      comment("c2", "Sam", "Thanks"),
                                                                      comment("c3", "Ada", "Halfway")})}}}));
    // The arguments are the task's id, the comment's id and the new text. Author and time stay as
    // they were, as the comparison below shows.
    EXPECT_EQ(ok("tasks:edit-comment", Json::array({"t101", "c2", "Thank you"})), Json(true));
    EXPECT_EQ(ok("tasks:remove-comment", Json::array({"t101", "c1"})), Json(true));
    EXPECT_EQ(fromDisk("tasks:load")[0]["comments"],
              Json::array({comment("c2", "Sam", "Thank you"), comment("c3", "Ada", "Halfway")}));
    // The task's file is read directly as well, so the result does not rest on the board's own
    // loading.
    EXPECT_EQ(Json::parse(readFile(folder / "tasks/task-101.json"))["comments"],
              Json::array({comment("c2", "Sam", "Thank you"), comment("c3", "Ada", "Halfway")}));

    struct Case {
        const char* what;
        const char* name;
        Json args;
        Json answer;
        std::string failure;
    };
    // Editing or removing something that is no longer there answers false, since there is nothing
    // left to do. Adding to a missing task is a failure with a sentence, because the new text
    // would otherwise be lost unnoticed.
    const std::vector<Case> cases = {
        {"an edit of a comment no longer there", "tasks:edit-comment", Json::array({"t101", "c1", "Gone"}), false, ""},
        {"a removal of a comment no longer there", "tasks:remove-comment", Json::array({"t101", "c9"}), false, ""},
        {"an edit on a task no longer there", "tasks:edit-comment", Json::array({"t404", "c2", "x"}), false, ""},
        {"a removal on a task no longer there", "tasks:remove-comment", Json::array({"t404", "c2"}), false, ""},
        {"a comment on a task no longer there", "tasks:add-comment", Json::array({"t404", comment("c4", "Sam", "Hello")}),
         nullptr, "there is no task t404 on the board, so the comment was not added"},
        {"a comment without an id", "tasks:add-comment", Json::array({"t101", Json{{"text", "Hello"}}}), nullptr,
         "a comment to add needs an id; nothing was changed"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const Answer answer = ask(row.name, row.args);
        EXPECT_EQ(answer.failure, row.failure);
        // A refused request has no answer to compare, so the nullptr in the failing rows is only a
        // filler.
        if (row.failure.empty()) EXPECT_EQ(answer.value, row.answer);
    }
    // After all six rows the comments are the same as before the table, so none of them wrote
    // anything to t101.
    EXPECT_EQ(fromDisk("tasks:load")[0]["comments"],
              Json::array({comment("c2", "Sam", "Thank you"), comment("c3", "Ada", "Halfway")}));
}

// An argument 1 that is no map patches with an empty map: the file is written again and the
// secrets the vault no longer has are dropped.
TEST_F(BoardRequests, PatchWithoutAMapRewritesTheTask) {
    openVault();
    ok("tasks:create", Json::array({task101({{"API_KEY", "sk-live-123"}})}));
    // Written past the store: a new title, one reference the vault can answer and one, GONE, that
    // it cannot.
    writeFile(folder / "tasks/task-101.json", "{\"id\":\"t101\",\"number\":\"TASK-101\",\"title\":\"Edited\","
                                             "\"secretRefs\":{\"API_KEY\":\"task.t101.API_KEY\",\"GONE\":\"task.t101.GONE\"}}");
    // Drops the cached board so that the patch works on the file just written; with the old cache
    // the title would go back to the created one.
    board_api::invalidate(*store);
    changes.clear();
    ok("tasks:patch", Json::array({"t101", "not a map"}));
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:patch", "t101"));
    const Json file = Json::parse(readFile(folder / "tasks/task-101.json"));
    // The edited title shows that the file was read, and the missing GONE that it was written
    // again. API_KEY keeps its reference because the vault holds its value.
    EXPECT_EQ(file["title"], "Edited");
    EXPECT_EQ(file["secretRefs"], Json::parse(R"({"API_KEY":"task.t101.API_KEY"})"));
}

TEST_F(BoardRequests, PluginSecretsAdoptedSetAndSavedOnlyInTheVault) {
    openVault();
    ok("tasks:create", Json::array({task101({{"GITHUB_TOKEN", "ghp-secret-1"}})}));
    // The plug-in starts without a variable name or a value, so whatever it has after the adoption
    // came from the task.
    Json plugin = {{"id", "github"}, {"name", "GitHub"}, {"transport", "stdio"}, {"command", "gh-mcp"},
                   {"url", ""},      {"envName", ""},    {"envValue", nullptr}};
    ok("plugins:save", Json::array({Json::array({plugin})}));
    changes.clear();

    // Gives the secrets of a task to a plug-in and answers with the names taken over, not with the
    // values.
    EXPECT_EQ(ok("tasks:adopt-secrets", Json::array({"t101", "github"})), Json::parse(R"(["GITHUB_TOKEN"])"));
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:adopt-secrets"));
    Json loaded = fromDisk("plugins:load");
    // The plug-in had no variable name, so it now carries the adopted one, and it reports that the
    // variable has a value.
    EXPECT_EQ(loaded, Json::parse(R"([{"id":"github","name":"GitHub","transport":"stdio","command":"gh-mcp","url":"",
                                       "envName":"GITHUB_TOKEN","hasEnvValue":true}])"));
    // Asks the store directly for the values, since the plug-in's outward form says only whether
    // there is one.
    EXPECT_EQ(board_api::revealPluginEnv(*store, "github"), (SecretMap{{"GITHUB_TOKEN", "ghp-secret-1"}}));

    // Only text values are taken; the names set come back.
    EXPECT_EQ(ok("plugins:set-secrets", Json::array({"github", {{"EXTRA", "x-secret-2"}, {"PORT", 8080}}})),
              Json::parse(R"(["EXTRA"])"));
    EXPECT_EQ(lastChange(), announced("plugins", "plugins:set-secrets"));
    // The cached board is dropped first, so that both values have to be found again from what was
    // stored.
    board_api::invalidate(*store);
    EXPECT_EQ(board_api::revealPluginEnv(*store, "github"),
              (SecretMap{{"EXTRA", "x-secret-2"}, {"GITHUB_TOKEN", "ghp-secret-1"}}));

    // Sending a variable name with a value through plugins:save replaces the stored value, so
    // GITHUB_TOKEN now gives the third secret instead of the first.
    plugin["envName"] = "GITHUB_TOKEN";
    plugin["envValue"] = "ghp-secret-3";
    plugin["label"] = "Work GitHub";
    ok("plugins:save", Json::array({Json::array({plugin})}));
    EXPECT_EQ(lastChange(), announced("plugins", "plugins:save"));
    Json saved = fromDisk("plugins:load")[0];
    EXPECT_EQ(saved["label"], "Work GitHub");
    EXPECT_EQ(saved["hasEnvValue"], true);
    EXPECT_EQ(board_api::revealPluginEnv(*store, "github").at("GITHUB_TOKEN"), "ghp-secret-3");
    // All three values are looked for at the end, including the first, which has been replaced by
    // now.
    for (const char* secret : {"ghp-secret-1", "x-secret-2", "ghp-secret-3"}) EXPECT_FALSE(anyFileHolds(secret)) << secret;
}

TEST_F(BoardRequests, ProvidersSavedWithTheirCredentialOnlyInTheVault) {
    openVault();
    // One provider brings a credential and the other sends null, which gives hasCredential true
    // and false in the list loaded below.
    Json providers = Json::parse(R"([{"id":"openai","baseUrl":"https://api.example.com","credential":"sk-prov-9"},
                                     {"id":"local","baseUrl":"http://127.0.0.1:11434","credential":null}])");
    ok("providers:save", Json::array({providers}));
    EXPECT_EQ(lastChange(), announced("providers", "providers:save"));
    EXPECT_EQ(fromDisk("providers:load"),
              Json::parse(R"([{"id":"openai","baseUrl":"https://api.example.com","hasCredential":true},
                              {"id":"local","baseUrl":"http://127.0.0.1:11434","hasCredential":false}])"));
    EXPECT_FALSE(anyFileHolds("sk-prov-9"));

    // Left out, the provider's credential leaves the vault too.
    ok("providers:save", Json::array({Json::array({providers[1]})}));
    // The vault entry is named after the provider's id. Without this check a removed provider
    // could leave its credential behind unnoticed, since the loaded list no longer mentions it.
    EXPECT_FALSE(store->vault().get("provider.openai").has_value());
    EXPECT_EQ(fromDisk("providers:load").size(), 1u);
}

TEST_F(BoardRequests, VaultRequestsChangeOnlyTheVault) {
    EXPECT_EQ(ok("vault:set-passphrase", Json::array({"first pass", true})), Json(true));
    EXPECT_EQ(lastChange(), announced("vault", "vault:set-passphrase"));
    // Stores one credential, which is the single entry the status counts after the unlock below.
    ok("providers:save", Json::array({Json::parse(R"([{"id":"p","baseUrl":"","credential":"cred-1"}])")}));
    changes.clear();
    // Taken after the credential is saved, so locking and unlocking are compared with a folder
    // that already holds a filled vault.
    const auto filesBefore = snapshot(folder.str());

    EXPECT_EQ(ok("vault:lock"), Json());
    EXPECT_EQ(lastChange(), announced("vault", "vault:lock"));
    EXPECT_EQ(ok("vault:status")["locked"], true);
    // While the vault is locked the provider is still listed but reports no credential. After the
    // unlock the same request says true again, so the credential was hidden and not lost.
    EXPECT_EQ(ok("providers:load")[0]["hasCredential"], false);

    // A wrong passphrase answers false and is not a failure; the vault stays locked and can be
    // tried again.
    EXPECT_EQ(ok("vault:unlock", Json::array({"wrong pass"})), Json(false));
    EXPECT_EQ(ok("vault:status")["locked"], true);
    EXPECT_EQ(ok("vault:unlock", Json::array({"first pass", true})), Json(true));
    EXPECT_EQ(ok("vault:status"),
              Json::parse(R"({"exists":true,"locked":false,"remembered":false,"canRemember":false,"entries":1})"));
    EXPECT_EQ(ok("providers:load")[0]["hasCredential"], true);
    // Locking, a failed unlock and a successful one must leave the files in the data folder as
    // they were.
    EXPECT_EQ(snapshot(folder.str()), filesBefore);
}

// A successful unlock drops the cached board: the next load reads the data folder again.
TEST_F(BoardRequests, UnlockReadsTheBoardAgain) {
    // The passphrase is set first, because there has to be a vault for the lock and the unlocks
    // below to act on.
    ok("vault:set-passphrase", Json::array({"pass"}));
    ok("tasks:create", Json::array({task101()}));
    ok("vault:lock");
    // Changes the title behind the store's back, so the title in an answer tells whether it came
    // from the cache or from the file.
    Json file = Json::parse(readFile(folder / "tasks/task-101.json"));
    file["title"] = "Changed on disk";
    writeFile(folder / "tasks/task-101.json", file.dump());

    // A failed unlock keeps the cached board, so the old title is still answered. It has to be
    // tried before the right passphrase, which drops the cache.
    ok("vault:unlock", Json::array({"nope"}));
    EXPECT_EQ(ok("tasks:load")[0]["title"], "Renew the domain");
    ok("vault:unlock", Json::array({"pass"}));
    EXPECT_EQ(ok("tasks:load")[0]["title"], "Changed on disk");
}

// ---- saves that cannot keep their secrets ----

struct SecretSave {
    const char* name;
    Json args;
};

// GoogleTest finds this function through the namespace of SecretSave and uses it to print the
// parameter, so a failing case shows the name of the request and not the bytes of the struct.
void PrintTo(const SecretSave& save, std::ostream* out) { *out << save.name; }

// Joins the board's fixture with the parameter, so each case starts with a board of its own.
class LockedVaultRefusal : public BoardRequestsTest, public ::testing::WithParamInterface<SecretSave> {};

TEST_P(LockedVaultRefusal, RefusesAndWritesNothing) {
    // A board with one task and one plug-in, whose vault was set up and then locked.
    openVault();
    // Saved while the vault is still open, so that the patch and the plug-in requests have
    // something to act on and are refused for the vault alone.
    ok("tasks:create", Json::array({task101()}));
    ok("plugins:save", Json::array({Json::parse(
                           R"([{"id":"github","name":"GitHub","command":"gh","envName":"","envValue":null}])")}));
    ok("vault:lock");
    changes.clear();
    // Taken after the lock, so that the files written while setting up count as the state to keep.
    const auto before = snapshot(folder.str());

    // All cases must give the same sentence, whichever request brought the secret.
    auto answer = ask(GetParam().name, GetParam().args);
    EXPECT_EQ(answer.failure, "the credential vault is locked; unlock it to save secrets");
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(snapshot(folder.str()), before);
    // The comparison is repeated once the cached board is dropped, so the folder must be unchanged
    // after that step too.
    board_api::invalidate(*store);
    EXPECT_EQ(snapshot(folder.str()), before);
}

// Has the id of the task the board already holds, which suits a save of the whole list but not a
// create.
Json withSecret() {
    Json task = task101({{"API_KEY", "new-value"}});
    return task;
}

// A task the board does not hold yet, bringing a secret.
Json newWithSecret() {
    // A create on a taken id is refused for the id. The new id and number leave the locked vault
    // as the reason under test.
    Json task = withSecret();
    task["id"] = "t102";
    task["number"] = "TASK-102";
    return task;
}

// Six requests can bring a new value: three through a task, two through a plug-in and one through
// a provider. A new request that stores secrets belongs in this list.
INSTANTIATE_TEST_SUITE_P(
    SavesBringingSecrets, LockedVaultRefusal,
    ::testing::Values(
        SecretSave{"tasks:create", Json::array({newWithSecret()})},
        SecretSave{"tasks:save", Json::array({Json::array({withSecret()})})},
        SecretSave{"tasks:patch", Json::array({"t101", {{"secrets", {{"API_KEY", "new-value"}}}}})},
        SecretSave{"plugins:save",
                   Json::array({Json::parse(R"([{"id":"github","name":"GitHub","envName":"GH","envValue":"v"}])")})},
        SecretSave{"plugins:set-secrets", Json::array({"github", {{"GH", "v"}}})},
        SecretSave{"providers:save", Json::array({Json::parse(R"([{"id":"p","baseUrl":"","credential":"c"}])")})}));

// The same saves without a vault at all are refused alike; without new values they go through.
TEST_F(BoardRequests, SecretFreeSavesNeedNoVault) {
    // No vault was ever set up here, and the sentence is the same as for a locked one.
    EXPECT_EQ(ask("tasks:create", Json::array({withSecret()})).failure,
              "the credential vault is locked; unlock it to save secrets");
    EXPECT_FALSE(std::filesystem::exists(folder / "tasks/task-101.json"));
    changes.clear();
    // Null asks to keep a value and the empty text brings none, so neither needs the vault and the
    // task is saved. Nothing was stored under either name, so the loaded task lists no secrets.
    ok("tasks:create", Json::array({task101({{"API_KEY", nullptr}, {"OLD", ""}})}));
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:create", "t101"));
    EXPECT_EQ(fromDisk("tasks:load")[0]["secretNames"], Json::array());
}

// ---- whole-list saves without a list ----

struct ListSave {
    const char* name;
    const char* load;
};

// Prints the request's name for a failing case, as for SecretSave above.
void PrintTo(const ListSave& save, std::ostream* out) { *out << save.name; }

class WholeListRefusal : public BoardRequestsTest, public ::testing::WithParamInterface<ListSave> {};

TEST_P(WholeListRefusal, MissingOrMistypedListChangesNothing) {
    // The board gets a task and a skill first. On an empty board, a bad argument taken for an
    // empty list would do no visible harm and the test would miss it.
    ok("tasks:create", Json::array({task101()}));
    ok("skills:save", Json::array({Json::parse(R"([{"id":"s","name":"S","description":"","when":[],"body":"b"}])")}));
    changes.clear();
    const Json loaded = ok(GetParam().load);
    const auto before = snapshot(folder.str());
    // The four bad arguments are none at all, a null, a text and a single object. None may be read
    // as an empty list, which would delete everything stored in that area.
    for (const Json& args : {Json::array(), Json::array({nullptr}), Json::array({"text"}), Json::array({{{"id", "x"}}})}) {
        auto answer = ask(GetParam().name, args);
        EXPECT_NE(answer.failure, "") << GetParam().name << " " << args.dump();
        // Checks just the part of the sentence that the eight requests share.
        EXPECT_NE(answer.failure.find("must be given as a list"), std::string::npos) << answer.failure;
    }
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(snapshot(folder.str()), before);
    // Loading from disk has to give the list from before the refused saves, in addition to the
    // files being unchanged.
    EXPECT_EQ(fromDisk(GetParam().load), loaded);
}

// The eight requests that replace a whole list. A new one belongs here together with the request
// that loads it.
INSTANTIATE_TEST_SUITE_P(EveryWholeListSave, WholeListRefusal,
                         ::testing::Values(ListSave{"board:save", "board:load"}, ListSave{"roles:save", "roles:load"},
                                           ListSave{"categories:save", "categories:load"},
                                           ListSave{"bots:save", "bots:load"}, ListSave{"tasks:save", "tasks:load"},
                                           ListSave{"plugins:save", "plugins:load"},
                                           ListSave{"skills:save", "skills:load"},
                                           ListSave{"providers:save", "providers:load"}));

// The counterpart of the refusals above: a list that is really there but empty is accepted,
// announced, and removes all tasks and skills along with the task's file.
TEST_F(BoardRequests, AnEmptyListIsAValidSave) {
    ok("tasks:create", Json::array({task101()}));
    ok("skills:save", Json::array({Json::parse(R"([{"id":"s","name":"S","description":"","when":[],"body":"b"}])")}));
    changes.clear();
    ok("tasks:save", Json::array({Json::array()}));
    ok("skills:save", Json::array({Json::array()}));
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(fromDisk("tasks:load"), Json::array());
    EXPECT_EQ(fromDisk("skills:load"), Json::array());
    EXPECT_FALSE(std::filesystem::exists(folder / "tasks/task-101.json"));
}

// None of the four requests fails on an unknown id. The two that answer with names give an empty
// list, and a change is announced for each, so an announcement does not prove that something
// changed.
TEST_F(BoardRequests, UnknownIdsChangeNothingButStillAnnounce) {
    ok("tasks:patch", Json::array({"t999", {{"title", "x"}}}));
    ok("tasks:remove", Json::array({"t999"}));
    EXPECT_EQ(ok("tasks:adopt-secrets", Json::array({"t999", "none"})), Json::array());
    // The value is an empty text, and the request goes through although no vault was set up in
    // this test.
    EXPECT_EQ(ok("plugins:set-secrets", Json::array({"none", {{"A", ""}}})), Json::array());
    EXPECT_EQ(changes.size(), 4u);
    EXPECT_EQ(fromDisk("tasks:load"), Json::array());
}

}  // namespace board_api_requests_test
}  // namespace velka::testing
