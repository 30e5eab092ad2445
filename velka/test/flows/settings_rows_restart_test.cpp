// The settings rows are what was sent, also after the engine starts again: a random but fixed
// sequence of new, moved and removed tasks, skill list saves and script secrets set, each
// followed by the rows of the tasks, board, skills and secrets sections compared with the
// board the test sent, with two restarts of velka-server on the same data folder.
#include "flows/settings_flows.hpp"

#include "base/text.hpp"
#include "model/categories.hpp"
#include "model/normalize.hpp"
#include "model/roles.hpp"

#include "api/machine_ops.hpp"

#include "flows_on_engine.hpp"
#include "settings_on_engine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace settings_rows_restart_test {

using namespace velka;
using namespace velka::app;
using velka::testing::EngineBoard;
using velka::testing::SettingsWorld;
using velka::testing::answerOf;
using velka::testing::failureText;
using velka::testing::rowsOf;
using velka::testing::seedScriptsAndPlugins;

// A task as the test sent it.
struct SentTask {
    std::string id;
    std::string number;
    std::string title;
    std::string categoryId;
    std::string columnId;
    std::optional<std::string> botId;
};

// What the test sent, and the rows it makes, written out here from the rows' rules.
struct SentBoard {
    std::vector<SentTask> tasks;  // in the order they were made
    std::vector<Skill> skills;
    std::map<std::string, bool> secrets = {{"script.mail.key", false}, {"script.mail.token", true}};
    // The vault locks when the engine starts again: the passphrase was not remembered.
    bool locked = false;

    // This map holds just the columns the sequence puts tasks in. at() throws for another id, so a
    // new column in the sequence needs its name here as well.
    static std::string columnName(const std::string& id) {
        static const std::map<std::string, std::string> names = {
            {"backlog", "Draft"}, {"done", "Done"}, {"archive", "Archived"}, {"review", "Test"}};
        return names.at(id);
    }
    // An empty optional equals no string, so a task without a bot and one whose bot id is "gone"
    // both end at the last line.
    static std::string botName(const std::optional<std::string>& id) {
        if (id == "ann") return "Ann Lake";
        if (id == "cy") return "Cy";
        return "unassigned";
    }
    Json taskRows() const {
        Json rows = Json::array();
        for (const auto& task : tasks)
            rows.push_back({{"id", task.id}, {"title", task.number + " " + task.title},
                            {"detail", columnName(task.columnId) + " · " + botName(task.botId)}});
        return rows;
    }
    // One row per category and column, nine in all: five for work and four for personal, which has
    // no Test column. The archive has no row here, so a task moved there leaves the counts while
    // its row in taskRows stays.
    Json boardRows() const {
        const std::vector<std::pair<std::string, std::string>> categories = {{"work", "Work"}, {"personal", "Personal"}};
        const std::map<std::string, std::vector<std::pair<std::string, std::string>>> boards = {
            {"work", {{"backlog", "Draft"}, {"todo", "Start"}, {"progress", "In progress"}, {"review", "Test"}, {"done", "Done"}}},
            {"personal", {{"backlog", "Draft"}, {"todo", "Start"}, {"progress", "In progress"}, {"done", "Done"}}}};
        Json rows = Json::array();
        for (const auto& [category, name] : categories)
            for (const auto& [column, title] : boards.at(category)) {
                int count = 0;
                for (const auto& task : tasks) count += task.categoryId == category && task.columnId == column;
                rows.push_back({{"id", category + "/" + column}, {"title", title}, {"detail", std::to_string(count) + " task(s)"},
                                {"group", name}});
            }
        return rows;
    }
    // substr counts bytes while the rows count characters; the two agree for the descriptions the
    // sequence writes, which are plain ASCII. A 94-letter description gives 90 letters, an
    // 85-letter one stays whole.
    Json skillRows() const {
        Json rows = Json::array();
        for (const auto& skill : skills)
            rows.push_back({{"id", skill.id}, {"title", skill.name}, {"detail", skill.description.substr(0, 90)}});
        return rows;
    }
    Json secretRows() const {
        auto state = [this](const std::string& ref) {
            if (locked) return std::string("Vault locked — unlock to see or change");
            return secrets.at(ref) ? std::string("Set") : std::string("Not set — the scripts using it will not run");
        };
        return Json::array({
            {{"id", "script.mail.key"}, {"title", "Key"}, {"detail", state("script.mail.key") + " · used by Tidy"}, {"group", "Mail"}},
            {{"id", "script.mail.token"}, {"title", "Mail token"}, {"detail", state("script.mail.token") + " · used by Tidy"}, {"group", "Mail"}},
        });
    }
};

// The first section whose rows differ from what was sent; empty when none does.
std::string differenceFrom(SettingsWorld& world, const SentBoard& sent) {
    // This must be a text and not an empty one, because the waits take an empty answer as
    // agreement and would end before the board was there.
    if (!world.loaded()) return "the board has not loaded";
    auto settings = world.scope.read(settingsFlowsProvider);
    const std::vector<std::pair<UpdateKind, Json>> expected = {{UpdateKind::tasks, sent.taskRows()},
                                                               {UpdateKind::board, sent.boardRows()},
                                                               {UpdateKind::skills, sent.skillRows()},
                                                               {UpdateKind::secrets, sent.secretRows()}};
    for (const auto& [kind, rows] : expected) {
        // Whole arrays are compared, so the order of the rows and a key too many or too few count
        // as a difference, not just the texts.
        const Json shown = rowsOf(settings->listForUpdate(kind));
        if (shown != rows) return std::string(nameOf(kind)) + " shows " + shown.dump() + ", not " + rows.dump();
    }
    return "";
}

Bot studioBot(const std::string& id, const std::string& name, const std::string& category) {
    // On a machine this engine never sees, so nothing it holds is run here.
    return chiefBot().copyWith({.id = id, .name = name, .role = "Developer", .categoryId = category, .machineId = "studio",
                                .startColumnId = "todo", .doneColumnId = "done"});
}

TEST(SettingsRowsAcrossARestart, TheRowsShowWhatWasSentAfterTheEngineStartsAgain) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    auto world = std::make_unique<SettingsWorld>(engine);
    ASSERT_TRUE(world->waitFor([&] { return world->loaded(); })) << engine.errors();
    ASSERT_EQ(failureText(world->flows->saveBots({chiefBot(), studioBot("ann", "Ann Lake", "work"), studioBot("cy", "Cy", "personal")})), "");
    ASSERT_EQ(seedScriptsAndPlugins(engine, *world->api()), "") << engine.errors();

    SentBoard sent;
    sent.skills = world->flows->skills();
    // Rows may lag behind a call, so the comparison is repeated until it agrees. The message calls
    // differenceFrom once more, just on failure, to name the section.
    ASSERT_TRUE(world->waitFor([&] { return differenceFrom(*world, sent).empty(); })) << differenceFrom(*world, sent);

    // The C++ standard fixes what mt19937 yields for a seed, and a plain remainder avoids the
    // distributions, whose results may differ between libraries. Adding or dropping one draw
    // shifts those after it, and with them the end state checked last.
    std::mt19937 random(85);
    // A count of zero gives 0 in place of a division by zero. That is no valid index into an empty
    // list, so callers look for one first.
    auto below = [&random](std::size_t count) { return count ? random() % count : 0; };
    const std::vector<std::string> titles = {"Call the plumber", "Ünïcode — ✓", "Pay the bills", "  padded  "};
    const std::vector<std::optional<std::string>> bots = {std::nullopt, "ann", "cy", "gone"};
    int skillsMade = 0;
    for (int step = 0; step < 36; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (step == 12 || step == 24) {
            // The order matters: the old world goes before the engine it talks to restarts, and
            // the new one is built once the port is known to be there.
            world.reset();
            engine.restart();
            ASSERT_FALSE(engine.port().empty()) << engine.errors();
            world = std::make_unique<SettingsWorld>(engine);
            // Set before the comparison, so the locked texts must be seen first and the true
            // states return after the unlock below.
            sent.locked = true;
            ASSERT_TRUE(world->waitFor([&] { return differenceFrom(*world, sent).empty(); })) << differenceFrom(*world, sent);
            // Remember::no keeps the passphrase from outliving this run, so the second restart
            // begins locked as the first did.
            ASSERT_EQ(velka::testing::outcomeOf(world->api()->vault().unlock("correct horse battery", Remember::no)).value, true);
            sent.locked = false;
            ASSERT_TRUE(world->waitFor([&] { return differenceFrom(*world, sent).empty(); })) << differenceFrom(*world, sent);
        }
        auto& flows = *world->flows;
        switch (below(5)) {
            case 0:
            case 1: {
                const std::string category = below(2) ? "work" : "personal";
                std::vector<std::string> columns = {"backlog", "done", "archive"};
                if (category == "work") columns.push_back("review");
                const Task task = flows.createTask({.title = titles[below(titles.size())],
                                                    .botId = bots[below(bots.size())],
                                                    .columnId = columns[below(columns.size())],
                                                    .categoryId = category});
                // Number, title, column and bot come from the task that createTask returned, so
                // whatever it does to a padded title or an unknown bot is not worked out again
                // here. The category is the one drawn.
                sent.tasks.push_back({task.id, task.number, task.title, category, task.columnId, task.botId});
                break;
            }
            case 2: {
                if (sent.tasks.empty()) break;
                auto& moved = sent.tasks[below(sent.tasks.size())];
                std::vector<std::string> columns = {"backlog", "done", "archive"};
                if (moved.categoryId == "work") columns.push_back("review");
                // Changed in place before the engine is asked, and the draw may give the same
                // column again. On a removal the entry is erased, so the new column goes with it.
                moved.columnId = columns[below(columns.size())];
                if (below(2)) {
                    ASSERT_EQ(failureText(flows.removeTask(moved.id)), "");
                    // The reference points into the vector, so its distance from data() is the
                    // index: the third task gives 2. It must not be used after the erase.
                    sent.tasks.erase(sent.tasks.begin() + (&moved - sent.tasks.data()));
                    break;
                }
                const auto shown = world->shown(moved.id);
                ASSERT_TRUE(shown.has_value()) << moved.id;
                ASSERT_EQ(failureText(flows.saveTask(shown->copyWith({.columnId = moved.columnId}))), "");
                break;
            }
            case 3: {
                auto skills = sent.skills;
                // An empty list goes straight to adding, without a draw, as there is nothing to
                // remove or change. Otherwise about half the saves add, a quarter remove and a
                // quarter change.
                if (skills.empty() || below(2)) {
                    const std::string id = "skill-" + std::to_string(++skillsMade);
                    // The length runs from 85 to 94 letters, on both sides of the cut at 90.
                    skills.push_back({.id = id, .name = "Skill " + std::to_string(skillsMade),
                                      .description = std::string(85 + below(10), char('a' + below(26))), .body = "Do it."});
                } else if (below(2)) {
                    skills.erase(skills.begin() + std::ptrdiff_t(below(skills.size())));
                } else {
                    skills[below(skills.size())].description = "Changed at step " + std::to_string(step);
                }
                ASSERT_EQ(failureText(flows.saveSkills(skills)), "");
                sent.skills = skills;
                break;
            }
            case 4: {
                const std::string ref = below(2) ? "script.mail.key" : "script.mail.token";
                ASSERT_EQ(answerOf(*world->api(), "scripts:set-secret", Json::array({ref, "value " + std::to_string(step)})), true);
                sent.secrets[ref] = true;
                break;
            }
        }
        ASSERT_TRUE(world->waitFor([&] { return differenceFrom(*world, sent).empty(); })) << differenceFrom(*world, sent);
    }
    // The board was changed in every way the sequence knows.
    EXPECT_GE(sent.tasks.size(), 3u);
    // These floors show that the draws did something; another seed may miss them though the rows
    // are right.
    EXPECT_GE(skillsMade, 2);
    EXPECT_TRUE(sent.secrets.at("script.mail.key"));
}

}  // namespace settings_rows_restart_test
