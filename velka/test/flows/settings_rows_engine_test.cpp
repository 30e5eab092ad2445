// The settings sections' rows against a real engine: velka-server holds a board in a temporary
// folder seeded through the board's requests (roles, bots, tasks, skills, scripts and their
// secrets, a plug-in built from a template, a recording), and each section's rows are compared
// with tables written by hand. Also: the account row alone without a board client, and an
// empty section for a list request the board refuses.
#include "flows/settings_flows.hpp"

#include "base/iso_time.hpp"
#include "model/categories.hpp"
#include "model/normalize.hpp"
#include "model/roles.hpp"
#include "state/connection.hpp"

#include "flows_on_engine.hpp"
#include "settings_on_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace settings_rows_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::failureText;
using velka::testing::outcomeOf;
using velka::testing::rowsOf;
using velka::testing::seedScriptsAndPlugins;

// Copies the chief bot and replaces the fields named here, so a field left out keeps the chief's
// value. The role goes in by its name ("Developer"), not its id ("work-developer"). An empty model
// is allowed and leaves the bot's row ending after the dot, as in "Cook · ". The initialisers have
// to stay in the order the fields are declared.
Bot botOf(const std::string& id, const std::string& name, const std::string& role, const std::string& category,
          const std::string& model) {
    // On a machine this engine never sees, so nothing it holds is run here.
    return chiefBot().copyWith({.id = id, .name = name, .role = role, .categoryId = category, .model = model,
                                .machineId = "studio", .startColumnId = "todo", .doneColumnId = "done"});
}

// Json::parse throws on malformed text, so a slip in a hand-written table ends the test with an
// exception instead of showing up as a difference in rows.
Json table(const char* text) { return Json::parse(text); }

// Roles, bots, skills and tasks go in through the flows, the rest through the board's requests,
// and both are listed from one scope. The waits between the steps matter: the rows are computed
// from state that has to have arrived first.
TEST(SettingsRowsOnTheEngine, EverySectionShowsTheSeededBoard) {
    EngineBoard engine;
    // An empty port means the server did not come up, and the later steps build their address from
    // it, so the test stops here with the engine's own output.
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    velka::testing::SettingsWorld world(engine);
    // Held in a local until the test ends, so the provider stays in use while a later wait looks
    // for its value.
    auto templates = world.scope.keep(templatesProvider);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    auto& flows = *world.flows;
    auto settings = world.scope.read(settingsFlowsProvider);

    // The board's own lists, through the flows.
    ASSERT_EQ(failureText(flows.saveRoles({
                  Role{"work-developer", "Developer", "work", "", "", "todo", "review"},
                  Role{"chief-of-staff", std::string(kChiefRoleName), "all", "", "", "todo", "done"},
                  Role{"personal-cook", "Cook", "personal", "", "", "backlog", "done"},
              })),
              "");
    // The chief is passed along with the others because the wait below counts the whole list: four
    // bots, not three added ones. Bo has Ann's role but the category "all", which separates two
    // counts: the Developer role shows 2 bots, while the Work category shows 1 bot, Ann.
    ASSERT_EQ(failureText(flows.saveBots({chiefBot(), botOf("ann", "Ann Lake", "Developer", "work", "m1"),
                                          botOf("bo", "Bo", "Developer", "all", "m2"), botOf("cy", "Cy", "Cook", "personal", "")})),
              "");
    // The first description is 92 characters long, 90 times "a" and then "bc". Its row is expected
    // to hold the 90 and nothing after them, so the cut is exact and adds no dots. The second is
    // short and comes through whole.
    ASSERT_EQ(failureText(flows.saveSkills({{.id = "triage", .name = "Triage", .description = std::string(90, 'a') + "bc"},
                                            {.id = "filing", .name = "Filing", .description = "Files the mail"}})),
              "");
    // The rows draw on these lists, so the test goes on once they hold everything saved: the chief
    // and three more bots, two skills, three roles.
    ASSERT_TRUE(world.waitFor([&] { return flows.bots().size() == 4 && flows.skills().size() == 2 && flows.roles().size() == 3; }));
    // The returned tasks are kept because their ids and numbers are not known beforehand; the
    // expected task rows are put together from them.
    const Task report = flows.createTask({.title = "Write the report", .botId = "ann", .columnId = "backlog", .categoryId = "work"});
    const Task bake = flows.createTask({.title = "Bake", .botId = "cy", .columnId = "done", .categoryId = "personal"});
    // Covers two edge cases at once. No bot has the id "gone", so the row says "unassigned". The
    // archive is not among the board's rows, so Work counts 2 tasks as a category while its
    // columns add up to 1.
    const Task old = flows.createTask({.title = "Old", .botId = "gone", .columnId = "archive", .categoryId = "work"});
    ASSERT_TRUE(world.waitFor([&] { return flows.tasks().size() == 3; })) << engine.errors();

    // Scripts, secrets, workflows, a plug-in from a template, a recording and a known machine.
    ASSERT_EQ(seedScriptsAndPlugins(engine, *world.api()), "") << engine.errors();
    // One expected plug-in row carries a template's icon, so the templates must have an answer
    // before the sections are listed.
    ASSERT_TRUE(world.waitFor([&] { return world.scope.read(templatesProvider).hasValue(); }));

    struct Case {
        UpdateKind kind;
        Json rows;
    };
    // Order counts as well as content: the chief's role was saved second but is listed first.
    // Weekly's "2 settings" are the calendar plug-in and the unset script.mail.key, since the
    // mailbox plug-in exists; its "1 missing piece" is the bot "nobody". "10 min ago" follows from
    // a start time the seeding set relative to the clock. Attic has an empty platform and reads "a
    // computer"; Phone has no time and reads "some time ago". The plug-ins are compared separately
    // because of their icon.
    const std::vector<Case> cases = {
        {UpdateKind::me, Json::array()},
        {UpdateKind::categories, table(R"j([
          {"id":"work","title":"Work","detail":"1 role, 1 bot and 2 tasks"},
          {"id":"personal","title":"Personal","detail":"1 role, 1 bot and 1 task"}])j")},
        {UpdateKind::roles, table(R"j([
          {"id":"chief-of-staff","title":"Chief of Staff","detail":"Takes from Start, leaves in Done · 1 bot(s)","group":"All"},
          {"id":"work-developer","title":"Developer","detail":"Takes from Start, leaves in Test · 2 bot(s)","group":"Work"},
          {"id":"personal-cook","title":"Cook","detail":"Takes from Draft, leaves in Done · 1 bot(s)","group":"Personal"}])j")},
        {UpdateKind::bots, table(R"j([
          {"id":"velka","title":"Velka","detail":"Chief of Staff · "},
          {"id":"ann","title":"Ann Lake","detail":"Developer · m1"},
          {"id":"bo","title":"Bo","detail":"Developer · m2"},
          {"id":"cy","title":"Cy","detail":"Cook · "}])j")},
        {UpdateKind::board, table(R"j([
          {"id":"work/backlog","title":"Draft","detail":"1 task(s)","group":"Work"},
          {"id":"work/todo","title":"Start","detail":"0 task(s)","group":"Work"},
          {"id":"work/progress","title":"In progress","detail":"0 task(s)","group":"Work"},
          {"id":"work/review","title":"Test","detail":"0 task(s)","group":"Work"},
          {"id":"work/done","title":"Done","detail":"0 task(s)","group":"Work"},
          {"id":"personal/backlog","title":"Draft","detail":"0 task(s)","group":"Personal"},
          {"id":"personal/todo","title":"Start","detail":"0 task(s)","group":"Personal"},
          {"id":"personal/progress","title":"In progress","detail":"0 task(s)","group":"Personal"},
          {"id":"personal/done","title":"Done","detail":"1 task(s)","group":"Personal"}])j")},
        {UpdateKind::tasks, Json::array({
                                Json{{"id", report.id}, {"title", report.number + " Write the report"}, {"detail", "Draft · Ann Lake"}},
                                Json{{"id", bake.id}, {"title", bake.number + " Bake"}, {"detail", "Done · Cy"}},
                                Json{{"id", old.id}, {"title", old.number + " Old"}, {"detail", "Archived · unassigned"}},
                            })},
        {UpdateKind::skills, Json::array({Json{{"id", "triage"}, {"title", "Triage"}, {"detail", std::string(90, 'a')}},
                                          Json{{"id", "filing"}, {"title", "Filing"}, {"detail", "Files the mail"}}})},
        {UpdateKind::workflows, table(R"j([
          {"id":"ready","title":"Ready one","detail":"Ready · 1 scripts, 0 recordings, 0 tasks"},
          {"id":"weekly","title":"Weekly","detail":"Needs 2 settings and 1 missing piece"}])j")},
        {UpdateKind::scripts, table(R"j([
          {"id":"mail_sorter","title":"Mail Sorter","detail":"BLOCKED 10 min ago","group":"Ready one"},
          {"id":"tidy","title":"Tidy","detail":"Needs attention: a secret it needs is not set","group":"Weekly"}])j")},
        {UpdateKind::secrets, table(R"j([
          {"id":"script.mail.key","title":"Key","detail":"Not set — the scripts using it will not run · used by Tidy","group":"Mail"},
          {"id":"script.mail.token","title":"Mail token","detail":"Set · used by Tidy","group":"Mail"}])j")},
        {UpdateKind::recordings, table(R"j([{"id":"shop_visit","title":"Shop visit","detail":"1 steps · takes nothing"}])j")},
        {UpdateKind::machines, table(R"j([
          {"id":"__this-board","title":"Account","detail":"Signed in to 127.0.0.1 · connected"},
          {"id":"attic","title":"Attic","detail":"a computer · let in 5/3/2025"},
          {"id":"phone","title":"Phone","detail":"android · let in some time ago"}])j")},
    };
    for (const auto& each : cases) {
        // Names the section in a failure's output, which would otherwise point at the same line
        // for every case.
        SCOPED_TRACE(std::string(nameOf(each.kind)));
        // A listing that fails comes back from rowsOf as a JSON text, which equals no array, so it
        // is reported as a mismatch and the remaining sections still run.
        EXPECT_EQ(rowsOf(settings->listForUpdate(each.kind)), each.rows);
    }

    // The plug-in built from the template shows the template's name and icon; the one written
    // by hand is the fixed row; both in the plug-ins' order.
    Json plugins = rowsOf(settings->listForUpdate(UpdateKind::plugins));
    // Has to stop the test on a wrong size, because the next lines index the second row.
    ASSERT_EQ(plugins.size(), 2u) << plugins.dump();
    // The icon is a whole image in a data address, so its beginning is checked and the key then
    // removed; what is left can be compared with a short table. A missing icon reads as "" and
    // fails here.
    EXPECT_TRUE(plugins[1].value("icon", "").starts_with("data:image/svg+xml")) << plugins[1].dump();
    plugins[1].erase("icon");
    EXPECT_EQ(plugins, table(R"j([
      {"id":"notes","title":"notes","detail":"","note":"Written for this board, so there is no settings form."},
      {"id":"imap_box","title":"Box","detail":"Mailbox"}])j"));
}

// This world never connects a client and its host names no board, hence "Not signed in" in place
// of an address and a link state.
TEST(SettingsRowsOnTheEngine, WithoutABoardClientOnlyTheAccountRowIsListed) {
    velka::testing::BoardlessWorld world;
    auto settings = world.scope.read(settingsFlowsProvider);
    for (const UpdateKind kind : allUpdateKinds()) {
        SCOPED_TRACE(std::string(nameOf(kind)));
        const Json rows = rowsOf(settings->listForUpdate(kind));
        // Machines is the exception because its account row describes this side's connection and
        // needs no request. A kind that falls in neither branch is listed without its rows being
        // compared.
        if (kind == UpdateKind::machines)
            EXPECT_EQ(rows, table(R"j([{"id":"__this-board","title":"Account","detail":"Not signed in"}])j"));
        else if (kind == UpdateKind::plugins || kind == UpdateKind::workflows || kind == UpdateKind::scripts ||
                 kind == UpdateKind::secrets || kind == UpdateKind::recordings || kind == UpdateKind::me)
            EXPECT_EQ(rows, Json::array());
    }
}

TEST(SettingsRowsOnTheEngine, AListRequestTheBoardRefusesGivesAnEmptySection) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    // Seeding goes through an ordinary client, before the refusing one exists. With the board
    // filled, an empty section below can come from the refusal and not from a lack of data.
    FlowsWorld seeding(engine);
    ASSERT_TRUE(seeding.waitFor([&] { return seeding.loaded(); })) << engine.errors();
    ASSERT_EQ(seedScriptsAndPlugins(engine, *seeding.api()), "") << engine.errors();

    // Every list request of the request-based sections is refused; the plug-ins' settings too.
    const std::set<std::string> refused = {"plugins:load", "workflows:list", "scripts:list", "scripts:secrets",
                                           "recordings:list", "machines:known"};
    // Refusals happen in the client by request name, before anything reaches the engine; requests
    // not in the set are passed on.
    velka::testing::RefusingWorld world(engine, refused);
    auto settings = world.scope.read(settingsFlowsProvider);
    for (const UpdateKind kind : {UpdateKind::plugins, UpdateKind::workflows, UpdateKind::scripts, UpdateKind::secrets,
                                  UpdateKind::recordings}) {
        SCOPED_TRACE(std::string(nameOf(kind)));
        // Also shows that the refusal does not escape as a failure: a failed listing would give a
        // text starting with "failed: ", not an empty array.
        EXPECT_EQ(rowsOf(settings->listForUpdate(kind)), Json::array());
    }
    // Attic and Phone were seeded but are absent because machines:known is refused. The word
    // "lost" is the link state RefusingWorld sets by hand, so it does not tell of a real break in
    // the connection.
    EXPECT_EQ(rowsOf(settings->listForUpdate(UpdateKind::machines)),
              table(R"j([{"id":"__this-board","title":"Account","detail":"Signed in to 127.0.0.1 · lost"}])j"));

    // Only the settings of the plug-ins refused: each is the fixed row, in the plug-ins' order.
    velka::testing::RefusingWorld settingsRefused(engine, {"templates:settings"});
    // Here plugins:load goes through, so both plug-ins are known. Even imap_box, which was built
    // from a template, falls back to the fixed note when its settings cannot be had.
    auto rows = rowsOf(settingsRefused.scope.read(settingsFlowsProvider)->listForUpdate(UpdateKind::plugins));
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    for (const auto& row : rows) EXPECT_EQ(row["note"], "Written for this board, so there is no settings form.") << row.dump();
    EXPECT_EQ(rows[0]["id"], "notes");
    EXPECT_EQ(rows[1]["id"], "imap_box");
}

}  // namespace settings_rows_engine_test
