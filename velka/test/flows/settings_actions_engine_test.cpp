// The settings dialog's actions against a real engine: velka-server holds a seeded board in a
// temporary folder, the openers are a noting stand-in, and every open, add, delete and
// reorder is checked by what it opened, what it asked, what it told in the chat, what it
// answered and what the board holds afterwards.
#include "openers/settings_actions.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/script_ops.hpp"
#include "model/columns.hpp"
#include "model/roles.hpp"
#include "state/chat_state.hpp"

#include "flows_on_engine.hpp"
#include "settings_actions_fakes.hpp"
#include "settings_on_engine.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace settings_actions_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::AnsweringClient;
using velka::testing::EngineBoard;
using velka::testing::failureText;
using velka::testing::NotingClient;
using velka::testing::NotingOpeners;
using velka::testing::outcomeOf;
using velka::testing::systemLines;

// Starts from the chief bot, so every field not named here keeps the chief's value. The id and the
// role have to be replaced, or the board would get a second chief instead of an ordinary bot.
Bot botOf(const std::string& id, const std::string& name, const std::string& role, const std::string& category) {
    // On a machine this engine never sees, so nothing it holds is run here.
    return chiefBot().copyWith({.id = id, .name = name, .role = role, .categoryId = category, .model = "m",
                                .machineId = "studio", .startColumnId = "todo", .doneColumnId = "done"});
}

// Takes any list whose items have an `id` and keeps the list's order, so the tests on reordering
// can compare order as well as content.
std::vector<std::string> idsOf(const auto& list) {
    std::vector<std::string> ids;
    for (const auto& item : list) ids.push_back(item.id);
    return ids;
}

// The ids in sorted order, where the board keeps its own order.
std::vector<std::string> sortedIds(const auto& list) {
    auto ids = idsOf(list);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The seeded board: categories Work, Personal and an empty Garden; the roles Developer and
// Writer of Work, Cook of Personal and the chief's; Scout and Quill developers and Cy the
// cook; one task in Work; two skills; the scripts, secrets, plug-ins, recording and machines
// of `seedScriptsAndPlugins`.
struct Seeded {
    // Declared before the world that talks to it and so destroyed after it: the connection is
    // closed while the engine still exists.
    EngineBoard engine;
    std::unique_ptr<velka::testing::SettingsWorld> world;
    std::shared_ptr<NotingOpeners> openers;
    std::shared_ptr<SettingsActions> settings;
    QWidget view;
    Task task;

    // `answers` maps a request name and its argument to the reply to give in place of the
    // engine's. When it is empty the world keeps its plain connection, and each request reaches
    // the real board.
    explicit Seeded(std::map<std::pair<std::string, std::string>, Json> answers = {}) {
        world = std::make_unique<velka::testing::SettingsWorld>(engine);
        // The noting openers go into the scope before the settings actions are read from it below,
        // so the actions call these and no real dialog opens.
        openers = velka::testing::noteOpeners(world->scope);
        if (!answers.empty()) {
            RemoteOptions options;
            options.address = "ws://127.0.0.1:" + engine.port();
            options.machineId = "desk";
            options.name = "Desk";
            options.platform = "linux";
            // The maker is kept and called when a connection is made, which can be after this
            // constructor has returned. It therefore holds its own copies of the options and
            // answers, and shares the record of sent requests with the world.
            world->connect([options, sent = world->sent, answers](boost::asio::any_io_executor executor,
                                                                  LinkReports reports) -> std::unique_ptr<BoardClient> {
                // The real client is wrapped twice. The answering client is outermost, so it meets
                // a request before the noting client and the engine do, and can reply to the
                // chosen ones itself.
                auto noting = std::make_unique<NotingClient>(remoteBoardMaker(options)(executor, reports), sent);
                return std::make_unique<AnsweringClient>(std::move(noting), answers);
            });
        }
        settings = world->scope.read(settingsActionsProvider);
        // The chat is kept, so the lines told in it stay to be read.
        keptChat = world->scope.keep(chatProvider);
    }
    // Declared last, so it is given up first, before the world whose scope it belongs to.
    Subscription keptChat;

    // Gives the first thing that went wrong, or "".
    std::string seed() {
        // The chat has to be loaded as well as the lists, because the tests compare the lines told
        // in it and a first load arriving later could change them.
        if (!world->waitFor([&] { return world->loaded() && world->scope.read(chatProvider).loaded; }))
            return "the board did not load: " + engine.errors();
        auto& flows = *world->flows;
        if (auto failed = failureText(flows.saveCategories({{.id = "work", .name = "Work"},
                                                            {.id = "personal", .name = "Personal"},
                                                            {.id = "garden", .name = "Garden"}}));
            !failed.empty())
            return failed;
        // A save that succeeded does not mean the application's own list has been refreshed, so
        // the seeding goes on only once all three categories can be read back.
        if (!world->waitFor([&] { return flows.categories().size() == 3; })) return "no garden";
        // Roles refer to the categories saved above. Writer is the one role here besides the
        // chief's that no seeded bot holds, which makes it the one a delete can really remove.
        if (auto failed = failureText(flows.saveRoles({
                Role{"work-developer", "Developer", "work", "", "", "todo", "review"},
                Role{"work-writer", "Writer", "work", "", "", "todo", "done"},
                Role{"chief-of-staff", std::string(kChiefRoleName), "all", "", "", "todo", "done"},
                Role{"personal-cook", "Cook", "personal", "", "", "backlog", "done"},
            }));
            !failed.empty())
            return failed;
        // Scout and Quill share Developer, and Cy alone holds Cook. The refusals in the delete
        // test depend on this, with one message worded for two holders and the other for one.
        if (auto failed = failureText(flows.saveBots({chiefBot(), botOf("scout", "Scout", "Developer", "work"),
                                                      botOf("quill", "Quill", "Developer", "work"),
                                                      botOf("cy", "Cy", "Cook", "personal")}));
            !failed.empty())
            return failed;
        if (auto failed = failureText(flows.saveSkills({{.id = "triage", .name = "Triage", .description = "Sorts"},
                                                        {.id = "filing", .name = "Filing", .description = "Files"}}));
            !failed.empty())
            return failed;
        // The task is kept because its id is made when it is created. The tests need that id to
        // name the task's row and to check what was opened.
        task = flows.createTask({.title = "Write the report", .botId = "scout", .columnId = "backlog", .categoryId = "work"});
        // Later checks count roles, bots and tasks, so all four lists must have arrived before a
        // test begins. A test started earlier could see a category as empty when it is not.
        if (!world->waitFor([&] {
                return flows.bots().size() == 4 && flows.skills().size() == 2 && flows.roles().size() == 4 &&
                       flows.tasks().size() == 1;
            }))
            return "the seeded lists did not arrive";
        // The remaining things are put on the board through the engine and the API, not through
        // the flows, and any failure text from that is passed on as the seed's own.
        return velka::testing::seedScriptsAndPlugins(engine, *world->api());
    }
};

TEST(SettingsActionsOnTheEngine, EachRowOpensAndEachSectionAddsThroughItsOpener) {
    Seeded board;
    ASSERT_EQ(board.seed(), "");
    struct Case {
        UpdateKind kind;
        std::string id;
        std::vector<std::string> opened;
    };
    auto& flows = *board.world->flows;
    // The fourth column of Personal's board. `at` throws if the board has fewer, so a changed
    // default board stops the test here instead of giving it a wrong id.
    const std::string review = columnsIn(flows.allColumns(), "personal", flows.categories()).at(3).id;
    // A column row is named by category and column together, as in "personal/nowhere", since the
    // same column id occurs on several boards. Rows that no longer exist open nothing and are not
    // an error. For a secret the vault is asked for first, so even an unknown one leaves that
    // single call.
    const std::vector<Case> opens = {
        {UpdateKind::me, "", {"openMe"}},
        {UpdateKind::categories, "personal", {"editCategory personal"}},
        {UpdateKind::categories, "gone", {}},
        {UpdateKind::roles, "work-writer", {"editRole work-writer"}},
        {UpdateKind::bots, "quill", {"openBot quill"}},
        {UpdateKind::board, "personal/" + review, {"editColumn " + review + " in personal"}},
        {UpdateKind::board, "personal/nowhere", {}},
        {UpdateKind::tasks, board.task.id, {"openTask " + board.task.id}},
        {UpdateKind::plugins, "imap_box", {"openServerSettings imap_box"}},
        {UpdateKind::skills, "filing", {"editSkill filing"}},
        {UpdateKind::workflows, "weekly", {"openWorkflow weekly"}},
        {UpdateKind::scripts, "__lib", {"openScript __lib"}},
        {UpdateKind::secrets, "script.mail.token", {"ensureVaultOpen", "setSecret script.mail.token"}},
        {UpdateKind::secrets, "script.nothing", {"ensureVaultOpen"}},
        {UpdateKind::recordings, "shop_visit", {}},
        {UpdateKind::machines, "__this-board", {"openConnection"}},
        {UpdateKind::machines, "attic", {}},
    };
    for (const auto& each : opens) {
        // Calls are noted one after another across rows, so the list is emptied to leave only what
        // this row opened.
        board.openers->calls.clear();
        EXPECT_EQ(failureText(board.settings->openForUpdate(&board.view, each.kind, each.id)), "");
        EXPECT_EQ(board.openers->calls, each.opened) << nameOf(each.kind) << " " << each.id;
    }
    const auto lines = systemLines(board.world->scope);
    ASSERT_FALSE(lines.empty());
    // The two machine rows come after the recording in the table. That its line is still the last
    // one shows that neither of them told anything, not even the row that was not found.
    EXPECT_EQ(lines.back(), "Recordings are reviewed in the desktop app for now.");

    // Sections with an empty list open nothing when asked to add. They still have to finish
    // without a failure, which the loop checks for each of them.
    const std::vector<std::pair<UpdateKind, std::vector<std::string>>> adds = {
        {UpdateKind::me, {}},
        {UpdateKind::categories, {"editCategory new"}},
        {UpdateKind::roles, {"editRole new"}},
        {UpdateKind::bots, {"addBot"}},
        // All categories are shown: a new column goes to the first one's board.
        {UpdateKind::board, {"editColumn new in work"}},
        {UpdateKind::tasks, {"newTask"}},
        {UpdateKind::plugins, {"pickServer"}},
        {UpdateKind::skills, {"editSkill new"}},
        {UpdateKind::workflows, {}},
        {UpdateKind::scripts, {"openScript new"}},
        {UpdateKind::secrets, {}},
        {UpdateKind::recordings, {}},
        {UpdateKind::machines, {}},
    };
    for (const auto& [kind, opened] : adds) {
        board.openers->calls.clear();
        EXPECT_EQ(failureText(board.settings->addForUpdate(&board.view, kind)), "");
        EXPECT_EQ(board.openers->calls, opened) << nameOf(kind);
    }
    // The machines section is tried after recordings, so this being the last line also shows that
    // adding there tells nothing.
    EXPECT_EQ(systemLines(board.world->scope).back(), "Recording is not in this app yet. Use the desktop app to record a session.");
}

TEST(SettingsActionsOnTheEngine, EveryDeleteAsksRefusesOrRemovesAsTheTableSays) {
    // The board refuses removing the script "tidy" as in use, and "mail_sorter" without a reason.
    Seeded board({{{"scripts:remove", "tidy"}, Json{{"ok", false}, {"error", "in use"}}},
                  {{"scripts:remove", "mail_sorter"}, Json{{"ok", false}}},
                  {{"recordings:remove", "odd"}, Json("removed")},
                  {{"recordings:remove", "kept"}, Json{{"ok", true}}}});
    ASSERT_EQ(board.seed(), "") << board.engine.errors();
    auto& flows = *board.world->flows;
    struct Case {
        UpdateKind kind;
        std::string id;
        std::string title;
        // The answer the noting openers give if a question is asked. Where a row is refused
        // without a question it has no effect.
        bool yes;
        // What the question said ("extra|what"), none when nothing was asked.
        std::optional<std::string> asked;
        // The lines this one delete adds to the chat, which is where refusals and failures are
        // told.
        std::vector<std::string> told;
        // The result expected from the delete: whether the row should leave the dialog's list. It
        // is not the same as whether the board changed, since a cleared secret keeps its row.
        bool gone;
    };
    const auto personalBoard = idsOf(columnsIn(flows.allColumns(), "personal", flows.categories()));
    // With two or more columns, removing the last one leaves a board that can still be compared
    // with the rest of this list afterwards.
    ASSERT_GE(personalBoard.size(), 2u);
    const std::string lastColumn = personalBoard.back();
    // The cases run in order on one board, so a row depends on those before it. Work counts 2
    // roles, 2 bots and 1 task because Writer and the task are removed only later, and the chief's
    // role, which belongs to "all", is not counted. Cook is refused while Cy still holds it, and
    // Cy is deleted after that. Garden and Cy each get a "no" first, which must leave them there
    // for the "yes" that follows.
    const std::vector<Case> cases = {
        {UpdateKind::me, "", "Me", true, std::nullopt, {}, false},
        {UpdateKind::categories, "work", "Work", true, std::nullopt,
         {"Work still has 2 roles, 2 bots and 1 task. Move or remove those first."}, false},
        {UpdateKind::categories, "personal", "Personal", true, std::nullopt,
         {"Personal still has 1 role and 1 bot. Move or remove those first."}, false},
        {UpdateKind::categories, "garden", "Garden", false, "|\"Garden\"", {}, false},
        {UpdateKind::categories, "garden", "Garden", true, "|\"Garden\"", {}, true},
        {UpdateKind::roles, "chief-of-staff", "Chief of staff", true, "|\"Chief of staff\"",
         {"The chief of staff role cannot be removed."}, false},
        {UpdateKind::roles, "work-developer", "Developer", true, "|\"Developer\"",
         {"Scout and Quill still hold that role. Change or remove them first."}, false},
        {UpdateKind::roles, "personal-cook", "Cook", true, "|\"Cook\"", {"Cy still holds that role. Change or remove it first."},
         false},
        {UpdateKind::roles, "work-writer", "Writer", true, "|\"Writer\"", {}, true},
        {UpdateKind::bots, "velka", "Velka", true, "|\"Velka\"", {"Velka is the chief of staff and cannot be removed."}, false},
        {UpdateKind::bots, "cy", "Cy", false, "|\"Cy\"", {}, false},
        {UpdateKind::bots, "cy", "Cy", true, "|\"Cy\"", {}, true},
        {UpdateKind::board, "personal/" + lastColumn, "Done", true, "Any tasks in it will need moving.|\"Done\"", {}, true},
        {UpdateKind::tasks, board.task.id, "Write the report", true, "|\"Write the report\"", {}, true},
        {UpdateKind::plugins, "notes", "notes", true, "Its stored credentials go with it.|\"notes\"", {}, true},
        {UpdateKind::skills, "filing", "Filing", true, "|\"Filing\"", {}, true},
        {UpdateKind::workflows, "weekly", "Weekly", true, std::nullopt,
         {"A workflow cannot be removed from here yet — remove its pieces instead."}, false},
        {UpdateKind::scripts, "__lib", "Shared script code", true, std::nullopt, {}, false},
        {UpdateKind::scripts, "tidy", "Tidy", true,
         "Bots can no longer call it. It is set aside on the board, not destroyed.|\"Tidy\"",
         {"\"Tidy\" could not be removed. in use"}, false},
        {UpdateKind::scripts, "mail_sorter", "Mail Sorter", true,
         "Bots can no longer call it. It is set aside on the board, not destroyed.|\"Mail Sorter\"",
         {"\"Mail Sorter\" could not be removed."}, false},
        {UpdateKind::secrets, "script.mail.token", "Mail token", true,
         "The scripts that use it will stop running until it is set again.|the saved Mail token", {}, false},
        {UpdateKind::recordings, "odd", "Odd", true, "|\"Odd\"", {"\"Odd\" could not be deleted."}, false},
        {UpdateKind::recordings, "kept", "Kept", true, "|\"Kept\"", {}, true},
        {UpdateKind::machines, "__this-board", "Account", true, std::nullopt, {}, false},
        {UpdateKind::machines, "attic", "Attic", true, "It will have to ask again the next time it connects.|\"Attic\"", {}, true},
    };
    // The chat reloads from the board as the lines are stored there, so the lines are compared
    // whole, in the order the cases told them, once they have all arrived.
    std::vector<std::string> allTold;
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(nameOf(each.kind)) + " " + each.id + (each.yes ? " yes" : " no"));
        // Questions are cleared for each case, while the chat lines are left to add up and are
        // compared together at the end.
        board.openers->questions.clear();
        board.openers->yes = each.yes;
        const auto outcome = outcomeOf(board.settings->deleteForUpdate(&board.view, each.kind, each.id, each.title));
        // A refused delete still has to give a value. It is answered with false and a line in the
        // chat, not with a failed result.
        ASSERT_TRUE(outcome.value) << outcome.failure;
        EXPECT_EQ(*outcome.value, each.gone);
        // The whole list is compared, so a question asked twice fails the case, and so does one
        // asked before a refusal that should come without it.
        EXPECT_EQ(board.openers->questions, each.asked ? std::vector<std::string>{*each.asked} : std::vector<std::string>{});
        allTold.insert(allTold.end(), each.told.begin(), each.told.end());
    }
    EXPECT_TRUE(board.world->waitFor([&] { return systemLines(board.world->scope) == allTold; }))
        << ::testing::PrintToString(systemLines(board.world->scope));

    // What the board holds afterwards.
    auto& world = *board.world;
    // The deleted category is gone and the two others keep their saved order, so this list is
    // compared unsorted.
    EXPECT_TRUE(world.waitFor([&] { return idsOf(flows.categories()) == std::vector<std::string>{"work", "personal"}; }));
    EXPECT_TRUE(world.waitFor([&] {
        return sortedIds(flows.roles()) == std::vector<std::string>{"chief-of-staff", "personal-cook", "work-developer"};
    }));
    EXPECT_TRUE(world.waitFor([&] { return sortedIds(flows.bots()) == std::vector<std::string>{"quill", "scout", "velka"}; }));
    EXPECT_TRUE(world.waitFor([&] { return flows.tasks().empty() && idsOf(flows.skills()) == std::vector<std::string>{"triage"}; }));
    EXPECT_TRUE(world.waitFor([&] {
        return idsOf(columnsIn(flows.allColumns(), "personal", flows.categories())) ==
               std::vector<std::string>(personalBoard.begin(), personalBoard.end() - 1);
    }));
    // Both boards have a column with the id "done". Removing Personal's must not empty the board
    // of Work.
    EXPECT_FALSE(columnsIn(flows.allColumns(), "work", flows.categories()).empty());
    // Nothing in this test keeps the plug-ins loaded, so they are asked for from the board
    // directly instead of being read from the application's state.
    auto plugins = outcomeOf(world.api()->plugins().load());
    ASSERT_TRUE(plugins.value) << plugins.failure;
    EXPECT_EQ(idsOf(*plugins.value), std::vector<std::string>{"imap_box"});
    // The cleared secret is no longer set; the refused scripts are still there.
    const Json secrets = velka::testing::answerOf(*world.api(), "scripts:secrets", Json::array());
    // Starts as true, and a missing "set" also reads as true. The check can then pass only if the
    // board still lists the secret and says outright that it is not set.
    bool tokenSet = true;
    for (const auto& entry : secrets.value("secrets", Json::array()))
        if (entry.value("ref", "") == "script.mail.token") tokenSet = entry.value("set", true);
    EXPECT_FALSE(tokenSet) << secrets.dump();
    const Json scripts = velka::testing::answerOf(*world.api(), "scripts:list", Json::array());
    EXPECT_EQ(scripts.value("rows", Json::array()).size(), 2u) << scripts.dump();
    const Json machines = velka::testing::answerOf(*world.api(), "machines:known", Json::array());
    // Deleting "attic" leaves one known machine, and the row for this board was refused without
    // any request to remove it.
    EXPECT_EQ(machines.size(), 1u) << machines.dump();
}

TEST(SettingsActionsOnTheEngine, ARecordingTheBoardRemovesIsGone) {
    Seeded board;
    ASSERT_EQ(board.seed(), "") << board.engine.errors();
    // No reply is set up for this board, so the removal is carried out by the engine itself,
    // unlike the recordings of the table test whose replies were given in advance.
    const auto outcome = outcomeOf(board.settings->deleteForUpdate(&board.view, UpdateKind::recordings, "shop_visit", "Shop visit"));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_TRUE(*outcome.value);
    EXPECT_EQ(board.openers->questions, std::vector<std::string>{"|\"Shop visit\""});
    // The list is asked for anew from the board, which shows that the recording is gone there and
    // not just reported as gone.
    auto listed = outcomeOf(board.world->api()->recordings().list());
    ASSERT_TRUE(listed.value) << listed.failure;
    EXPECT_TRUE(listed.value->empty());
}

TEST(SettingsActionsOnTheEngine, APluginDeletedWhileItsListIsNotLoadedLeavesTheOthers) {
    Seeded board;
    ASSERT_EQ(board.seed(), "") << board.engine.errors();
    // Nothing here keeps the plug-ins' container: it has no value.
    ASSERT_FALSE(board.world->scope.read(pluginsProvider).hasValue());
    const auto outcome = outcomeOf(board.settings->deleteForUpdate(&board.view, UpdateKind::plugins, "imap_box", "Box"));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_TRUE(*outcome.value);
    auto plugins = outcomeOf(board.world->api()->plugins().load());
    ASSERT_TRUE(plugins.value) << plugins.failure;
    // The delete must work from the list the board holds. Working from the unloaded one, which
    // looks empty here, could have taken "notes" away along with "imap_box".
    EXPECT_EQ(idsOf(*plugins.value), std::vector<std::string>{"notes"});
}

TEST(SettingsActionsOnTheEngine, ReorderingSavesOnlyACompleteOrderAndTheBoardWhole) {
    Seeded board;
    ASSERT_EQ(board.seed(), "") << board.engine.errors();
    auto& flows = *board.world->flows;
    auto& world = *board.world;

    // Garden went elsewhere after the dialog read the list: the dragged order names it.
    ASSERT_EQ(failureText(flows.saveCategories({{.id = "work", .name = "Work"}, {.id = "personal", .name = "Personal"}})), "");
    // The reorder compares the dragged order with the categories the application holds, so the
    // shorter list must have arrived. With Garden still in it, the order below would be complete
    // and would be saved.
    ASSERT_TRUE(world.waitFor([&] { return flows.categories().size() == 2; }));
    // The save just made is itself among the noted requests. Clearing them lets the check below
    // ask for none at all.
    world.sent->clear();
    // Three ids for two categories is not a complete order, so nothing is sent. It is not reported
    // as a failure either: the result is the same empty text as for a save that worked.
    EXPECT_EQ(failureText(board.settings->reorderForUpdate(UpdateKind::categories, {"garden", "personal", "work"})), "");
    // A repeated id cannot stand in for one left out.
    EXPECT_EQ(failureText(board.settings->reorderForUpdate(UpdateKind::categories, {"personal", "personal"})), "");
    EXPECT_TRUE(world.sent->named("categories:save").empty());
    // Each category is named exactly once, so this order is saved, with one request for the whole
    // list.
    EXPECT_EQ(failureText(board.settings->reorderForUpdate(UpdateKind::categories, {"personal", "work"})), "");
    EXPECT_EQ(world.sent->named("categories:save").size(), 1u);
    EXPECT_TRUE(world.waitFor([&] { return idsOf(flows.categories()) == std::vector<std::string>{"personal", "work"}; }));

    // A column dragged within Work: every column of every board is sent.
    const auto before = flows.allColumns();
    const auto personalBefore = idsOf(columnsIn(before, "personal", flows.categories()));
    world.sent->clear();
    EXPECT_EQ(failureText(board.settings->reorderForUpdate(
                  UpdateKind::board, {"personal/backlog", "personal/todo", "personal/progress", "personal/review", "personal/done",
                                      "work/todo", "work/backlog", "work/progress", "work/done", "work/review"})),
              "");
    const auto saves = world.sent->named("board:save");
    ASSERT_EQ(saves.size(), 1u);
    std::vector<std::pair<std::string, std::string>> sent, held;
    std::vector<std::string> workSent, personalSent;
    // The request's first argument is the full list of columns. It is split by category here
    // because the order matters only within one board.
    for (const auto& column : saves[0].args[0]) {
        const std::string category = column.value("categoryId", "");
        sent.emplace_back(category, column.value("id", ""));
        if (category == "work") workSent.push_back(column.value("id", ""));
        if (category == "personal") personalSent.push_back(column.value("id", ""));
    }
    // A column without a category is held under an empty name, the same as a sent column that has
    // no "categoryId", so the two lists can be compared.
    for (const auto& column : before) held.emplace_back(column.categoryId.value_or(""), column.id);
    // Sorting both sides leaves order out of this comparison: it shows that no column was lost,
    // added or moved to another board. The order is checked for each board after it.
    std::sort(sent.begin(), sent.end());
    std::sort(held.begin(), held.end());
    EXPECT_EQ(sent, held);
    EXPECT_EQ(workSent, (std::vector<std::string>{"todo", "backlog", "progress", "done", "review"}));
    EXPECT_EQ(personalSent, personalBefore);

    // The board is saved even when nothing changed.
    world.sent->clear();
    EXPECT_EQ(failureText(board.settings->reorderForUpdate(UpdateKind::board, {})), "");
    EXPECT_EQ(world.sent->named("board:save").size(), 1u);
    // Other sections keep no order.
    world.sent->clear();
    // An order for skills is accepted without a failure and then ignored, so a caller can pass on
    // a drag from any section without checking which ones keep an order.
    EXPECT_EQ(failureText(board.settings->reorderForUpdate(UpdateKind::skills, {"filing", "triage"})), "");
    EXPECT_TRUE(world.sent->named("skills:save").empty());
}

TEST(SettingsActionsOnTheEngine, ACategoryIsNotDeletedWhileTheListsItChecksHaveNotLoaded) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    // The bots never load: their request is refused.
    velka::testing::RefusingWorld world(engine, {"bots:list", "bots:load", "categories:save"});
    auto openers = velka::testing::noteOpeners(world.scope);
    auto keptChat = world.scope.keep(chatProvider);
    // A list is loaded only while something keeps it, so each list that the category check reads
    // is kept here. The one left without a value is then missing because of the refusal, not
    // because nobody asked for it.
    auto kept = world.scope.keep(categoriesProvider);
    auto keptRoles = world.scope.keep(rolesProvider);
    auto keptTasks = world.scope.keep(tasksProvider);
    auto keptBots = world.scope.keep(botsProvider);
    // Waits for the bots' error as well as for the other values. A delete tried earlier might be
    // refused because some other list was still on its way.
    ASSERT_TRUE(world.waitFor([&] {
        return world.scope.read(categoriesProvider).hasValue() && world.scope.read(rolesProvider).hasValue() &&
               world.scope.read(tasksProvider).hasValue() && world.scope.read(botsProvider).hasError() &&
               world.scope.read(chatProvider).loaded;
    }));
    auto settings = world.scope.read(settingsActionsProvider);
    QWidget view;
    // Bots that failed to load read as none, which would look like a category without bots. The
    // delete has to tell "not loaded" from "empty", or bots could be left behind in a category
    // that no longer exists.
    const auto outcome = outcomeOf(settings->deleteForUpdate(&view, UpdateKind::categories, "personal", "Personal"));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_FALSE(*outcome.value);
    // The refusal comes before the question, so the user is not asked to confirm a delete that
    // cannot be carried out.
    EXPECT_TRUE(openers->questions.empty());
    EXPECT_EQ(systemLines(world.scope).back(), std::string(kListsNotLoaded));
}

TEST(SettingsActionsOnTheEngine, ADeleteWhoseSaveFailsIsToldAndKeepsTheRow) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    velka::testing::RefusingWorld world(engine, {"skills:save"});
    auto openers = velka::testing::noteOpeners(world.scope);
    auto keptSkills = world.scope.keep(skillsProvider);
    auto keptChat = world.scope.keep(chatProvider);
    ASSERT_TRUE(world.waitFor([&] { return world.scope.read(skillsProvider).hasValue() && world.scope.read(chatProvider).loaded; }));
    auto settings = world.scope.read(settingsActionsProvider);
    QWidget view;
    // The id does not have to be a skill the board knows: the question is asked and the save is
    // sent all the same, and the refusal of that save is what this test is about.
    const auto outcome = outcomeOf(settings->deleteForUpdate(&view, UpdateKind::skills, "anything", "Anything"));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_FALSE(*outcome.value);
    EXPECT_EQ(openers->questions, std::vector<std::string>{"|\"Anything\""});
    // The reason given with the refusal reaches the chat as it is. The delete itself ends with
    // false instead of failing, so the dialog keeps the row.
    EXPECT_EQ(systemLines(world.scope).back(), "The board refused skills:save.");
}

TEST(SettingsActions, WithoutABoardTheDirectRequestsKeepTheirRows) {
    velka::testing::BoardlessWorld world;
    auto openers = velka::testing::noteOpeners(world.scope);
    auto keptChat = world.scope.keep(chatProvider);
    auto settings = world.scope.read(settingsActionsProvider);
    QWidget view;
    // These five kinds are removed by a request of their own to the board. With no board to send
    // it to, each must end with false, so no row disappears for something that was never removed.
    for (const auto kind : {UpdateKind::plugins, UpdateKind::scripts, UpdateKind::recordings, UpdateKind::secrets, UpdateKind::machines}) {
        const auto outcome = outcomeOf(settings->deleteForUpdate(&view, kind, "some", "Some"));
        ASSERT_TRUE(outcome.value) << nameOf(kind) << " " << outcome.failure;
        EXPECT_FALSE(*outcome.value) << nameOf(kind);
    }
    // Nothing asked once the view is gone.
    openers->questions.clear();
    // A null view stands for a dialog that has been closed. A question would have no window to
    // appear over, so the delete ends with false before asking it.
    const auto outcome = outcomeOf(settings->deleteForUpdate(nullptr, UpdateKind::tasks, "t1", "T"));
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(*outcome.value);
    EXPECT_TRUE(openers->questions.empty());
}

}  // namespace settings_actions_engine_test
