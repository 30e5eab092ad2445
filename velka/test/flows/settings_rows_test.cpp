// The texts of the settings rows from what the board answered: each section's rule over small
// hand-made answers, the edge cases where a count, a cut, a date or a missing piece changes
// what the person reads.
#include "flows/settings_rows.hpp"

#include "base/iso_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace settings_rows_test {

using namespace velka;
using namespace velka::app;

// Takes the place of the board's column names. An id it does not know comes back as it is, which
// is why "x" and "review" stand raw in the expected role rows below.
std::string named(const std::string& columnId) {
    if (columnId == "archive") return "Archived";
    if (columnId == "todo") return "Start";
    if (columnId == "done") return "Done";
    return columnId;
}

// Turns the items to JSON so the expected rows can be written as text. An unset icon, note or
// group leaves no key there, so its absence is compared too.
Json rows(const std::vector<UpdateItem>& items) { return listJson(items); }

TEST(SettingsRows, EveryKindHasItsNameAndLabelInTheStripsOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"me", "Me"},           {"categories", "Category"}, {"roles", "Roles"},         {"bots", "Bots"},
        {"board", "Board"},     {"tasks", "Tasks"},         {"plugins", "Plugins"},     {"skills", "Skills"},
        {"workflows", "Workflows"}, {"scripts", "Scripts"}, {"secrets", "Secrets"},     {"recordings", "Recordings"},
        {"machines", "Machines"}};
    ASSERT_EQ(allUpdateKinds().size(), expected.size());
    // A kind's number is its place in the list, so a new kind must take the same place in the
    // enum, in allUpdateKinds and in this table, or the kinds after it fail here.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const UpdateKind kind = allUpdateKinds()[i];
        EXPECT_EQ(static_cast<std::size_t>(kind), i);
        EXPECT_EQ(nameOf(kind), expected[i].first);
        EXPECT_EQ(labelOf(kind), expected[i].second);
        EXPECT_EQ(tryParseUpdateKind(expected[i].first), kind);
    }
    // Only the exact name reads back.
    for (const std::string text : {"Roles", "category", "Category", " roles", "", "role"})
        EXPECT_EQ(tryParseUpdateKind(text), std::nullopt) << text;
}

TEST(SettingsRows, AChangeOfAFamilyTouchesOnlyTheSectionsThatShowIt) {
    using K = UpdateKind;
    // The lists are compared in order, and they follow the order of the kinds. The family
    // "secrets" touches nothing although there is a secrets section; that one is touched by
    // "vault" and "scripts".
    const std::vector<std::pair<std::string, std::vector<UpdateKind>>> cases = {
        {"machines", {K::machines}},
        {"secrets", {}},
        {"history", {}},
        {"messages", {}},
        {"mirror", {}},
        {"", {}},
        {"skills", {K::skills, K::workflows}},
        {"recordings", {K::workflows, K::recordings}},
        {"board", {K::roles, K::board, K::tasks}},
        {"templates", {K::plugins, K::workflows}},
        {"vault", {K::workflows, K::scripts, K::secrets}},
        {"scripts", {K::workflows, K::scripts, K::secrets}},
        {"runs", {K::categories, K::board, K::tasks}},
        {"tasks", {K::categories, K::board, K::tasks, K::workflows}},
        {"categories", {K::categories, K::roles, K::bots, K::board, K::tasks}},
    };
    for (const auto& [family, sections] : cases) EXPECT_EQ(sectionsShowing(family), sections) << family;
    // The person's own form reads nothing through the sections.
    for (const auto* family : {"board", "me", "categories", "tasks"}) {
        const auto touched = sectionsShowing(family);
        EXPECT_EQ(std::count(touched.begin(), touched.end(), K::me), 0) << family;
    }
}

TEST(SettingsRows, UpdateItemsReadBackAsWritten) {
    const UpdateItem full{.id = "p", .title = "Box", .detail = "Mailbox", .icon = "data:x", .note = "n", .group = "g"};
    EXPECT_EQ(UpdateItem::fromJson(full.toJson()), full);
    // An item with just an id and a title still writes its detail as an empty text, while icon,
    // note and group are left out. Reading that back must give the same item, with the three still
    // unset.
    const UpdateItem bare{.id = "b", .title = "T"};
    EXPECT_EQ(bare.toJson(), Json::parse(R"j({"id":"b","title":"T","detail":""})j"));
    EXPECT_EQ(UpdateItem::fromJson(bare.toJson()), bare);
    // A field not named keeps its value and none clears it, so the detail is replaced, the icon is
    // gone, and note and group stay.
    EXPECT_EQ(full.copyWith({.detail = "other", .icon = none}),
              (UpdateItem{.id = "p", .title = "Box", .detail = "other", .note = "n", .group = "g"}));
}

TEST(SettingsRows, RolesComeAllFirstThenByCategoryAndCountTheirBots) {
    const std::vector<Category> categories = {{.id = "work", .name = "Work"}, {.id = "home", .name = "Home"}};
    // The rows come out with the unknown category first, under its bare id "gone", then "all",
    // then the categories in the order of the list above, so Work stands before Home though Home
    // is first by letter. The two work roles keep the order given here.
    const std::vector<Role> roles = {
        Role{"home-cook", "Cook", "home", "", "", "todo", "done"},
        Role{"work-dev", "Developer", "work", "", "", "todo", "archive"},
        Role{"gone-x", "Ghost", "gone", "", "", "x", "done"},
        Role{"all-chief", "Chief", "all", "", "", "todo", "done"},
        Role{"work-tester", "Tester", "work", "", "", "review", "done"},
    };
    auto bot = [](std::string id, std::string role, std::string category) {
        Bot b;
        b.id = id;
        b.name = id;
        b.role = role;
        b.categoryId = category;
        return b;
    };
    // Developer belongs to work and counts 2: "a" is in work and "b" in all, while "c" has the
    // same role name but is in home. Chief belongs to all, so "e" counts although it is in work.
    const std::vector<Bot> bots = {bot("a", "Developer", "work"), bot("b", "Developer", "all"), bot("c", "Developer", "home"),
                                   bot("d", "Cook", "home"), bot("e", "Chief", "work")};
    const Json expected = Json::parse(R"j([
      {"id":"gone-x","title":"Ghost","detail":"Takes from x, leaves in Done · 0 bot(s)","group":"gone"},
      {"id":"all-chief","title":"Chief","detail":"Takes from Start, leaves in Done · 1 bot(s)","group":"All"},
      {"id":"work-dev","title":"Developer","detail":"Takes from Start, leaves in Archived · 2 bot(s)","group":"Work"},
      {"id":"work-tester","title":"Tester","detail":"Takes from review, leaves in Done · 0 bot(s)","group":"Work"},
      {"id":"home-cook","title":"Cook","detail":"Takes from Start, leaves in Done · 1 bot(s)","group":"Home"}
    ])j");
    EXPECT_EQ(rows(roleRows(roles, bots, categories, named)), expected);
}

TEST(SettingsRows, TasksNameTheirColumnAndBotOrUnassigned) {
    Task archived;
    archived.id = "t101";
    archived.number = "TASK-101";
    archived.title = "Old";
    archived.columnId = "archive";
    archived.botId = "ann";
    Task orphan = archived;
    orphan.id = "t102";
    orphan.number = "TASK-102";
    orphan.title = "Orphan";
    orphan.columnId = "todo";
    // No bot has this id, so the row must say unassigned, just as for the task below that has no
    // bot id, and not show the id.
    orphan.botId = "removed";
    Task loose = orphan;
    loose.id = "t103";
    loose.number = "TASK-103";
    loose.botId.reset();
    Bot ann;
    ann.id = "ann";
    ann.name = "Ann Lake";
    EXPECT_EQ(rows(taskRows({archived, orphan, loose}, {ann}, named)), Json::parse(R"j([
      {"id":"t101","title":"TASK-101 Old","detail":"Archived · Ann Lake"},
      {"id":"t102","title":"TASK-102 Orphan","detail":"Start · unassigned"},
      {"id":"t103","title":"TASK-103 Orphan","detail":"Start · unassigned"}
    ])j"));
}

TEST(SettingsRows, ASkillsDescriptionIsCutAtNinetyWithoutAnEllipsis) {
    const std::string ninety(90, 'a');
    const std::vector<Skill> skills = {{.id = "s1", .name = "Long", .description = ninety + "b"},
                                       {.id = "s2", .name = "Exact", .description = ninety}};
    const auto built = skillRows(skills);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].detail, ninety);
    EXPECT_EQ(built[1].detail, ninety);
    // Characters that take two bytes each count once.
    std::string accented;
    // 91 letters are 182 bytes, and the cut leaves 90 letters, 180 bytes. A cut at 90 bytes would
    // stop after 45 letters.
    for (int i = 0; i < 91; ++i) accented += "é";
    std::string cut;
    for (int i = 0; i < 90; ++i) cut += "é";
    EXPECT_EQ(skillRows({{.id = "s4", .name = "É", .description = accented}})[0].detail, cut);
}

TEST(SettingsRows, APluginWithItsTemplateShowsItElseIsAFixedRow) {
    TemplateDefinition imap;
    imap.id = "imap";
    imap.name = "Mailbox";
    imap.icon = "data:image/svg+xml;base64,AA==";
    const std::vector<TemplateDefinition> templates = {imap};
    Plugin plugin;
    plugin.id = "imap_box";
    plugin.name = "imap_box";
    const std::string fixed = "Written for this board, so there is no settings form.";
    struct Case {
        std::optional<Json> settings;
        UpdateItem row;
    };
    // The template decides the detail and icon, the nickname decides the title, and the two fall
    // back apart. A nickname that is no text, 4, gives way to the plug-in's name with the template
    // still shown; an unknown template keeps the nickname "Box" but gets the fixed note. Without
    // settings both fall back.
    const std::vector<Case> cases = {
        {Json{{"templateId", "imap"}, {"nickname", "Box"}},
         {.id = "imap_box", .title = "Box", .detail = "Mailbox", .icon = "data:image/svg+xml;base64,AA=="}},
        {Json{{"templateId", "imap"}, {"nickname", 4}},
         {.id = "imap_box", .title = "imap_box", .detail = "Mailbox", .icon = "data:image/svg+xml;base64,AA=="}},
        {Json{{"templateId", "gone"}, {"nickname", "Box"}}, {.id = "imap_box", .title = "Box", .note = fixed}},
        {std::nullopt, {.id = "imap_box", .title = "imap_box", .note = fixed}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(pluginRow(plugin, each.settings, templates), each.row) << (each.settings ? each.settings->dump() : "none");
}

TEST(SettingsRows, AWorkflowSaysWhatItNeedsOrWhatItHolds) {
    auto read = [](const char* text) { return WorkflowRow::fromJson(Json::parse(text)); };
    // A plug-in role with an empty "using" and a secret not set each count as one setting. So "a"
    // needs 1, as CAL is filled, and "c" needs 2. Names under "missing" are summed over their
    // kinds: one bot and one watcher make 2 for "d", whose set secret adds nothing.
    const std::vector<WorkflowRow> workflows = {
        read(R"j({"id":"a","name":"One need","plugins":[{"role":"MAIL","using":""},{"role":"CAL","using":"cal"}]})j"),
        read(R"j({"id":"b","name":"Ready","scripts":["x","y","z"],"recordings":["r"],"tasks":["t1"]})j"),
        read(R"j({"id":"c","name":"Both","secrets":[{"ref":"s","set":false},{"ref":"t","set":false}],
                 "missing":{"scripts":["x"]}})j"),
        read(R"j({"id":"d","name":"Pieces","secrets":[{"ref":"s","set":true}],"missing":{"bots":["b"],"watchers":["w"]}})j"),
    };
    EXPECT_EQ(rows(workflowRows(workflows)), Json::parse(R"j([
      {"id":"a","title":"One need","detail":"Needs 1 setting"},
      {"id":"b","title":"Ready","detail":"Ready · 3 scripts, 1 recordings, 1 tasks"},
      {"id":"c","title":"Both","detail":"Needs 2 settings and 1 missing piece"},
      {"id":"d","title":"Pieces","detail":"Needs 2 missing pieces"}
    ])j"));
}

TEST(SettingsRows, ScriptsShowTheirLastRunOrWhatNeedsAttention) {
    const Instant now = *parseIso("2026-03-10T12:00:00Z");
    ManualClock clock(now);
    // The row "unfilled" has both a plug-in problem and an unset secret, and the problem is the
    // one shown; its first use has an empty problem and is passed over. A text in place of a row
    // and a row with a number as id are dropped, and the others still come through.
    const Json answer = Json::parse(R"j({"rows":[
      {"id":"blocked","name":"Blocked","lastRun":{"runId":"r","at":"2026-03-10T11:50:00Z","verdict":"BLOCKED","summary":""},
       "workflow":{"id":"w","name":"Weekly"}},
      {"id":"secretless","name":"Secretless","secrets":{"set":1,"total":2}},
      {"id":"unfilled","name":"Unfilled","uses":[{"problem":""},{"problem":"no mail plug-in"}],"secrets":{"set":0,"total":1}},
      {"id":"fine","name":"Fine","lastRun":{"at":"2026-03-10T09:00:00Z","verdict":"OK","summary":"3 sent"}},
      {"id":"fresh","name":"Fresh"},
      "not a row",
      {"id":5,"name":"wrong shape"}
    ],"library":4})j");
    // The blocked run has an empty summary, so no dash follows its age. The row for shared code
    // comes last and takes its count from "library".
    EXPECT_EQ(rows(scriptRows(answer, clock)), Json::parse(R"j([
      {"id":"blocked","title":"Blocked","detail":"BLOCKED 10 min ago","group":"Weekly"},
      {"id":"secretless","title":"Secretless","detail":"Needs attention: a secret it needs is not set","group":"Not in a workflow"},
      {"id":"unfilled","title":"Unfilled","detail":"Needs attention: no mail plug-in","group":"Not in a workflow"},
      {"id":"fine","title":"Fine","detail":"OK 3 h ago — 3 sent","group":"Not in a workflow"},
      {"id":"fresh","title":"Fresh","detail":"not run yet","group":"Not in a workflow"},
      {"id":"__lib","title":"Shared script code","detail":"4 files every script can use — read-only","group":"Shared"}
    ])j"));
    // A library count of zero, absent or null adds no shared row, and an answer that is an array
    // or null gives an empty list instead of an exception.
    for (const char* without : {R"j({"rows":[],"library":0})j", R"j({"rows":[]})j", R"j({"rows":[],"library":null})j", "[1]", "null"})
        EXPECT_EQ(rows(scriptRows(Json::parse(without), clock)), Json::array()) << without;
}

TEST(SettingsRows, SecretsSayWhetherTheyAreSetUnlessTheVaultIsLocked) {
    const char* listing = R"j({"locked":%s,"secrets":[
      {"ref":"script.mail.token","label":"Mail token","group":"mail","set":true,"usedBy":["Sorter","Sender"]},
      {"ref":"script.x","label":"Lonely","group":"","set":false,"usedBy":[]},
      {"ref":"script.éa.k","group":"éa","set":false,"usedBy":["Ann"]},
      7
    ]})j";
    auto answer = [listing](const char* locked) {
        char text[1024];
        std::snprintf(text, sizeof text, listing, locked);
        return Json::parse(text);
    };
    // The group is shown with its first letter raised, by character and not by byte, so "éa"
    // becomes "Éa". An empty group leaves the key out, a missing label gives an empty title, an
    // empty list of users leaves "used by " with nothing after it, and the 7 is skipped.
    EXPECT_EQ(rows(secretRows(answer("false"))), Json::parse(R"j([
      {"id":"script.mail.token","title":"Mail token","detail":"Set · used by Sorter, Sender","group":"Mail"},
      {"id":"script.x","title":"Lonely","detail":"Not set — the scripts using it will not run · used by "},
      {"id":"script.éa.k","title":"","detail":"Not set — the scripts using it will not run · used by Ann","group":"Éa"}
    ])j"));
    for (const auto& row : secretRows(answer("true")))
        EXPECT_TRUE(row.detail.starts_with("Vault locked — unlock to see or change · used by ")) << row.detail;
    EXPECT_EQ(rows(secretRows(Json::array())), Json::array());
}

TEST(SettingsRows, RecordingsSayWhatTheyTakeAndReadBack) {
    const std::vector<Json> recordings = {
        Json::parse(R"j({"id":"a","name":"Plain","ok":true,"steps":4,"params":[],"outputs":[]})j"),
        Json::parse(R"j({"id":"b","name":"Full","ok":true,"steps":12,"params":["city","day"],"outputs":["price"]})j"),
        Json::parse(R"j({"id":"c","name":"Broken","ok":false,"problem":"step 3 has no target"})j"),
        Json::parse(R"j({"id":"d","ok":false})j"),
    };
    // A recording that reads well gives its steps and what it takes, with "nothing" for no
    // parameters, and the part on reading back appears just when there are outputs. One with ok
    // false shows its problem, or a fixed text when none is given, and needs no steps.
    EXPECT_EQ(rows(recordingRows(recordings)), Json::parse(R"j([
      {"id":"a","title":"Plain","detail":"4 steps · takes nothing"},
      {"id":"b","title":"Full","detail":"12 steps · takes city, day · reads back price"},
      {"id":"c","title":"Broken","detail":"step 3 has no target"},
      {"id":"d","title":"","detail":"this one could not be read"}
    ])j"));
}

TEST(SettingsRows, MachinesSayWhatTheyAreAndWhenTheyWereLetIn) {
    // Noon in London on 3 May 2025 is the same local day.
    const std::vector<Json> machines = {
        Json::parse(R"j({"id":"m1","name":"Attic","platform":"","at":"2025-05-03T11:00:00.000Z"})j"),
        Json::parse(R"j({"id":"m2","name":"Laptop","platform":"linux"})j"),
        Json::parse(R"j({"id":"m3","platform":"mac","at":"yesterday"})j"),
        Json::parse(R"j({"id":"m4","name":"Late","at":"2025-12-31T23:30:00Z"})j"),
    };
    // An empty platform and a missing one both read as "a computer", and a time that does not
    // parse, "yesterday", reads like a missing one. m4 falls half an hour before midnight UTC at
    // the year's end, when London has the same date, so its row stays in 2025.
    EXPECT_EQ(rows(machineRows(machines)), Json::parse(R"j([
      {"id":"m1","title":"Attic","detail":"a computer · let in 5/3/2025"},
      {"id":"m2","title":"Laptop","detail":"linux · let in some time ago"},
      {"id":"m3","title":"","detail":"mac · let in some time ago"},
      {"id":"m4","title":"Late","detail":"a computer · let in 12/31/2025"}
    ])j"));
    // Without an address the connection state is left out, though "connected" is passed.
    EXPECT_EQ(accountRow(std::nullopt, "connected"), (UpdateItem{.id = "__this-board", .title = "Account", .detail = "Not signed in"}));
    // With an address the host alone is shown, without the scheme and the port, and the state
    // follows it.
    EXPECT_EQ(accountRow(std::string("ws://board.example.com:8788"), "lost").detail, "Signed in to board.example.com · lost");
}

}  // namespace settings_rows_test
