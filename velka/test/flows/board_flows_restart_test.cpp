// What the board flows send is the board, also after the engine starts again: a random but
// fixed sequence of new tasks, moves, comments, archiving and saves of the bots, roles, skills,
// columns and categories, each followed by the board the application then loads, with two
// restarts of velka-server on the same data folder.
#include "flows/board_flows.hpp"

#include "base/text.hpp"
#include "model/categories.hpp"
#include "model/columns.hpp"
#include "model/normalize.hpp"

#include "flows_on_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace board_flows_restart_test {

using namespace velka;
using namespace velka::app;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::SentRequests;
using velka::testing::failureText;
using velka::testing::outcomeOf;

// The board as the flows sent it, each record as its JSON.
struct SentBoard {
    std::map<std::string, Json> tasks;
    std::map<std::string, Json> bots;
    Json roles = Json::array();
    Json skills = Json::array();
    Json columns = Json::array();
    Json categories = Json::array();

    // Replays one request on the records the way the board is expected to: the first argument is
    // the id or the whole record, what follows is the change. An op outside this chain is ignored,
    // so a new kind of write must be added here before a step may send it, or the comparison fails
    // on a change nobody recorded.
    void apply(const SentRequests::Request& request) {
        const Json& args = request.args;
        if (request.op == "tasks:create") tasks[args[0]["id"]] = args[0];
        else if (request.op == "tasks:patch")
            for (const auto& [key, value] : args[1].items()) tasks[args[0]][key] = value;
        else if (request.op == "tasks:remove") tasks.erase(args[0]);
        else if (request.op == "tasks:add-comment") tasks[args[0]]["comments"].push_back(args[1]);
        else if (request.op == "tasks:edit-comment") {
            // Changes the text alone, so the author and time stay those of the first writing. An
            // id that matches nothing leaves the list as it was.
            for (auto& comment : tasks[args[0]]["comments"])
                if (comment["id"] == args[1]) comment["text"] = args[2];
        } else if (request.op == "tasks:remove-comment") {
            // Builds a new list of what stays instead of erasing during the walk, which would
            // invalidate the iterators.
            Json kept = Json::array();
            for (const auto& comment : tasks[args[0]]["comments"])
                if (comment["id"] != args[1]) kept.push_back(comment);
            tasks[args[0]]["comments"] = kept;
        }
        else if (request.op == "bots:create") bots[args[0]["id"]] = args[0];
        else if (request.op == "bots:patch")
            // A bot's patch carries only the fields that changed.
            for (const auto& [key, value] : args[1].items()) bots[args[0]][key] = value;
        else if (request.op == "bots:remove") bots.erase(args[0]);
        else if (request.op == "roles:save") roles = args[0];
        else if (request.op == "skills:save") skills = args[0];
        else if (request.op == "board:save") columns = args[0];
        else if (request.op == "categories:save") categories = args[0];
    }
};

template <typename Record>
Json jsonOf(const std::vector<Record>& records) {
    // Keeps the order of the records, since roles, columns and categories are compared as lists,
    // where order counts.
    Json list = Json::array();
    for (const auto& record : records) list.push_back(record.toJson());
    return list;
}

// Each sent map read back as the application reads the board's.
template <typename Record>
Json readBack(const Json& sent, Record (*read)(const Json&)) {
    // Reading and writing each item again puts both sides in the same form, so a key that was left
    // out when sent and a default filled in on reading do not count as a difference.
    Json list = Json::array();
    for (const auto& item : sent) list.push_back(read(item).toJson());
    return list;
}

// The records of a list by their ids.
std::map<std::string, Json> byId(const Json& list) {
    // Drops the order of the list. Items with the same id, or with none, share one entry and the
    // last one wins.
    std::map<std::string, Json> out;
    for (const auto& item : list) out[item.value("id", "")] = item;
    return out;
}

// The first difference between the board the application loaded and what was sent; empty
// when there is none.
std::string differenceFrom(FlowsWorld& world, const SentBoard& sent) {
    // Comes first because lists that have not loaded yet say nothing about what the board holds.
    if (!world.loaded()) return "the board has not loaded";
    const auto tasks = world.flows->tasks();
    // The loop below looks from the board to what was sent and not back. With equal counts and
    // distinct ids, that one direction also proves that no sent task is missing.
    if (tasks.size() != sent.tasks.size())
        return "the board holds " + std::to_string(tasks.size()) + " tasks, not " + std::to_string(sent.tasks.size());
    for (const auto& task : tasks) {
        auto found = sent.tasks.find(task.id);
        if (found == sent.tasks.end()) return "the board holds " + task.id + ", which was never sent";
        // storedTask gives the map that a create sends, so the whole record is compared, with its
        // comments and the empty values.
        if (storedTask(task) != found->second) return "the board holds " + storedTask(task).dump() + " for " + found->second.dump();
    }
    const auto bots = world.flows->bots();
    if (bots.size() != sent.bots.size()) return "the board holds " + std::to_string(bots.size()) + " bots";
    // Bots are matched by id alone: a step that shuffles them is not checked for the order they
    // come back in.
    for (const auto& bot : bots) {
        auto found = sent.bots.find(bot.id);
        if (found == sent.bots.end() || bot.toJson() != found->second) return "the board holds the bot " + bot.toJson().dump();
    }
    if (jsonOf(world.flows->roles()) != readBack(sent.roles, &Role::fromJson))
        return "the roles are " + jsonOf(world.flows->roles()).dump() + ", not " + sent.roles.dump();
    // Each skill is kept in a file of its own, which keeps the body trimmed (the board holds
    // it as sent until it starts again), in a folder of its own; the board lists them by folder.
    auto asFiled = [](Json skills) {
        // Works on its own copy of the list and is used on both sides, so "  padded  " as sent
        // equals "padded" as read from the file after a restart.
        for (auto& skill : skills) skill["body"] = trimJs(skill["body"].get<std::string>());
        return byId(skills);
    };
    if (asFiled(jsonOf(world.flows->skills())) != asFiled(readBack(sent.skills, &Skill::fromJson)))
        return "the skills are " + jsonOf(world.flows->skills()).dump() + ", not " + sent.skills.dump();
    if (jsonOf(world.flows->allColumns()) != readBack(sent.columns, &Column::fromJson))
        return "the columns are " + jsonOf(world.flows->allColumns()).dump() + ", not " + sent.columns.dump();
    if (jsonOf(world.flows->categories()) != readBack(sent.categories, &Category::fromJson))
        return "the categories are " + jsonOf(world.flows->categories()).dump() + ", not " + sent.categories.dump();
    return "";
}

// Picks among what there is, the same way on every run.
class Picks {
public:
    // The standard fixes the numbers mt19937 gives for a seed, and the picks take plain remainders
    // of them, because the library's distributions may differ between implementations.
    explicit Picks(unsigned seed) : _random(seed) {}
    // A count of zero gives 0 and draws no number, so the picks that follow depend on which lists
    // were empty before them.
    std::size_t below(std::size_t count) { return count ? _random() % count : 0; }
    // Draws one number whatever the percentage is: chance(20) is true for the remainders 0 to 19.
    bool chance(unsigned percent) { return _random() % 100 < percent; }
    // The list must hold at least one item, because the index for an empty one is 0. The reference
    // points into the given list, so a caller that passes a temporary has to copy the result
    // within the same statement.
    template <typename T>
    const T& among(const std::vector<T>& items) { return items[below(items.size())]; }

private:
    // Every draw moves this on, so one pick more or less in a step changes all the steps after it,
    // and may change what the closing expectations count.
    std::mt19937 _random;
};

// Columns a task may be sent to here: none that a bot of this machine's engine starts in
// ("todo", the chief's) or that the engine counts as working ("progress"), so nothing runs.
std::vector<std::string> restingColumns(FlowsWorld& world, const std::string& category) {
    std::vector<std::string> ids;
    for (const auto& column : columnsIn(world.flows->allColumns(), category, world.flows->categories()))
        if (column.id != "todo" && column.id != "progress") ids.push_back(column.id);
    // Keeps the result from being empty, which the pick among these columns needs, when a
    // category's board has no other column than the two left out.
    if (ids.empty()) ids.push_back("backlog");
    return ids;
}

// Keeps two views of the board side by side: `sent`, built from the requests the flows make, and
// the lists the application loads. After the setup, after each step and after each restart the
// test waits until both agree.
TEST(BoardFlowsAcrossARestart, TheBoardIsWhatTheFlowsSentAfterTheEngineStartsAgain) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    // Held by pointer so that it can be destroyed before the engine restarts and built again
    // afterwards.
    auto world = std::make_unique<FlowsWorld>(engine);
    ASSERT_TRUE(world->waitFor([&] { return world->loaded(); })) << engine.errors();

    SentBoard sent;
    // The starting lists are taken from the application, since no request of the flows made them.
    // Tasks are not copied, so the data folder must start without any, or the first comparison
    // fails on their count.
    for (const auto& bot : world->flows->bots()) sent.bots[bot.id] = bot.toJson();
    sent.roles = jsonOf(world->flows->roles());
    sent.skills = jsonOf(world->flows->skills());
    sent.columns = jsonOf(world->flows->allColumns());
    sent.categories = jsonOf(world->flows->categories());

    // The board's own team is moved to the machine "studio": this machine for the flows, and
    // one the engine never sees, so it holds the tasks such a bot takes instead of running them.
    auto team = world->flows->bots();
    for (auto& bot : team)
        if (bot.id != "velka") bot = bot.copyWith({.machineId = "studio"});
    // Drops the requests recorded so far, so that the ones applied below belong to this save
    // alone.
    world->sent->clear();
    ASSERT_EQ(failureText(world->flows->saveBots(team)), "");
    for (const auto& request : world->sent->named("")) sent.apply(request);
    // The application shows a change some time after the save has answered, hence the wait. The
    // second call builds the message if the two views never agree.
    ASSERT_TRUE(world->waitFor([&] { return differenceFrom(*world, sent).empty(); })) << differenceFrom(*world, sent);

    Picks pick(80);
    int made = 0;
    // Padding, empty text, letters outside ASCII and a line break, so a trim or an encoding that
    // changes a text on its way to the disk and back shows up.
    const std::vector<std::string> texts = {"Call the plumber", "  padded  ", "", "Ünïcode — ✓", "line one\nline two"};
    for (int step = 0; step < 90; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // The application goes first, then the engine restarts and a fresh application loads from
        // it. `sent` outlives both, so steps 0 to 29, and later 30 to 59, must come back from the
        // data folder alone.
        if (step == 30 || step == 60) {
            world.reset();
            engine.restart();
            ASSERT_FALSE(engine.port().empty()) << engine.errors();
            world = std::make_unique<FlowsWorld>(engine);
            ASSERT_TRUE(world->waitFor([&] { return differenceFrom(*world, sent).empty(); })) << differenceFrom(*world, sent);
        }
        // Taken after the restart block, because the reset there destroys the flows that an
        // earlier reference would point to.
        auto& flows = *world->flows;
        // A copy from before the step, so references picked out of it stay valid while the step
        // changes the board.
        const auto tasks = flows.tasks();
        world->sent->clear();
        std::string failure;
        // Eleven values for nine kinds of step: making a task and changing the bots have two
        // values each, so they come up twice as often.
        switch (pick.below(11)) {
            case 0:
            case 1: {
                const auto categories = flows.categories();
                // About one draft in five names no category. Its column is then picked from the
                // first category's board.
                const std::string category = pick.chance(20) ? std::string() : pick.among(categories).id;
                TaskDraft draft{.title = "Task made at step " + std::to_string(step),
                                .columnId = pick.among(restingColumns(*world, category.empty() ? firstCategory(categories).id : category)),
                                .categoryId = category,
                                .body = pick.chance(50) ? std::string() : pick.among(texts),
                                .testingRequired = pick.chance(50),
                                .model = pick.chance(30) ? "m1" : "",
                                .machineId = pick.chance(20) ? "studio" : ""};
                const auto bots = flows.bots();
                if (!bots.empty() && pick.chance(60)) draft.botId = pick.among(bots).id;
                // Between zero and three comments, as below(4) gives 0 to 3. Blank texts may be
                // among them.
                for (std::size_t i = pick.below(4); i > 0; --i) draft.comments.push_back(pick.among(texts));
                const Task task = flows.createTask(draft);
                // createTask returns the task and no future, so the step waits until the board
                // shows its id; before that the create may not be among the recorded requests.
                ASSERT_TRUE(world->waitFor([&] { return world->shown(task.id).has_value(); })) << engine.errors();
                break;
            }
            case 2:
                if (tasks.empty()) break;
                {
                    const Task& task = pick.among(tasks);
                    auto columns = restingColumns(*world, task.categoryId);
                    // Lets a plain move archive a task too. The pick may also be the column the
                    // task is in already, and then nothing is sent.
                    columns.push_back("archive");
                    failure = failureText(flows.moveTask(task.id, pick.among(columns)));
                }
                break;
            case 3:
                if (tasks.empty()) break;
                // The task is declared in the condition so that the else branch below, which adds
                // a comment, uses the same one.
                if (const Task& task = pick.among(tasks); !task.comments.empty() && pick.chance(50)) {
                    const auto& comment = pick.among(task.comments);
                    failure = pick.chance(50) ? failureText(flows.editComment(task.id, comment.id, pick.among(texts)))
                                              : failureText(flows.removeComment(task.id, comment.id));
                } else {
                    failure = failureText(flows.addComment(task.id, pick.among(texts)));
                }
                break;
            case 4:
                if (!tasks.empty()) failure = failureText(flows.archiveTask(pick.among(tasks)));
                break;
            case 5:
            case 6: {
                auto bots = flows.bots();
                const auto categories = flows.categories();
                // None of these is a column where work starts. "column-x" names a column that no
                // step makes, since the ones made below end in the step's number.
                const std::vector<std::string> starts = {"review", "done", "backlog", "column-x"};
                // 0 creates a bot, 1 removes one, 2 edits one and 3 reorders them; creating has
                // its own call, the others save the changed list.
                const int change = int(pick.below(4));
                if (change == 0) {
                    const auto made_ = outcomeOf(flows.createBot(
                        BotFields{.name = "Helper " + std::to_string(++made),
                                  .role = "Developer",
                                  .categoryId = pick.chance(30) ? std::string("all") : pick.among(categories).id,
                                  .avatar = "green",
                                  .cli = "claude-code",
                                  .machineId = pick.chance(80) ? "studio" : "elsewhere",
                                  .startColumnId = pick.among(starts),
                                  .doneColumnId = "done"}));
                    failure = made_.failure;
                    break;
                }
                // The index runs from 1 to size - 1, so the first bot stays: with four bots,
                // below(3) gives 0 to 2 and the erased one is 1, 2 or 3. With a single bot the
                // list is saved unchanged.
                if (change == 1 && bots.size() > 1) bots.erase(bots.begin() + std::ptrdiff_t(1 + pick.below(bots.size() - 1)));
                if (change == 2 && bots.size() > 1) {
                    // Never the chief, which runs where the board is.
                    auto& bot = bots[1 + pick.below(bots.size() - 1)];
                    bot = bot.copyWith({.brief = "Brief of step " + std::to_string(step), .startColumnId = pick.among(starts)});
                }
                // Uses a generator of its own, because the number of draws a shuffle takes is up
                // to the library and would shift the later picks.
                if (change == 3) std::shuffle(bots.begin(), bots.end(), std::mt19937(step));
                failure = failureText(flows.saveBots(bots));
                break;
            }
            case 7: {
                auto roles = flows.roles();
                // With fewer than three roles one is added whatever the chance says, so the
                // removal below leaves at least two.
                if (pick.chance(50) || roles.size() < 3)
                    roles.push_back(Role{.id = "role-" + std::to_string(step), .name = "Role " + std::to_string(step)});
                else if (pick.chance(50))
                    roles.erase(roles.begin() + std::ptrdiff_t(1 + pick.below(roles.size() - 1)));
                else
                    roles.back().description = "Described at step " + std::to_string(step);
                failure = failureText(flows.saveRoles(roles));
                break;
            }
            case 8: {
                auto skills = flows.skills();
                // The test for an empty list comes first, so the erase and the front() below are
                // reached with at least one skill.
                if (skills.empty() || pick.chance(50))
                    skills.push_back(Skill{.id = "skill-" + std::to_string(step), .name = "Skill " + std::to_string(step),
                                           .description = "Does a thing.", .when = {"when asked"}, .body = pick.among(texts)});
                else if (pick.chance(50))
                    skills.erase(skills.begin() + std::ptrdiff_t(pick.below(skills.size())));
                else
                    skills.front().body = "Body of step " + std::to_string(step);
                failure = failureText(flows.saveSkills(skills));
                break;
            }
            case 9: {
                const std::string category = pick.among(flows.categories()).id;
                auto columns = columnsIn(flows.allColumns(), category, flows.categories());
                // Removes from a board of three or more and never its first column, so at least
                // two are left.
                if (columns.size() > 2 && pick.chance(50))
                    columns.erase(columns.begin() + std::ptrdiff_t(1 + pick.below(columns.size() - 1)));
                else if (pick.chance(50))
                    columns.push_back(Column{.id = "column-" + std::to_string(step), .name = "Column " + std::to_string(step)});
                else if (!columns.empty())
                    columns.back() = columns.back().copyWith({.name = "Renamed at " + std::to_string(step)});
                // Dropping a column can also move tasks out of it. Those patches are among the
                // recorded requests, so `sent` follows the moved tasks as well.
                failure = failureText(flows.saveColumns(columns, category));
                break;
            }
            case 10: {
                auto categories = flows.categories();
                if (pick.chance(50)) {
                    std::vector<std::string> ids;
                    for (const auto& category : categories) ids.push_back(category.id);
                    const std::string name = "Area " + std::to_string(step);
                    // The new id is made from the name and the ids already in use; a rename,
                    // below, keeps the id, so the tasks filed under it stay where they are.
                    categories.push_back(Category{categoryId(name, ids), name});
                } else {
                    auto& renamed = categories[pick.below(categories.size())];
                    renamed = renamed.copyWith({.name = "Renamed " + std::to_string(step)});
                }
                failure = failureText(flows.saveCategories(categories));
                break;
            }
        }
        // Checked once for all kinds of step. A step that found no task to change leaves the text
        // empty and passes.
        ASSERT_EQ(failure, "") << engine.errors();
        for (const auto& request : world->sent->named("")) sent.apply(request);
        ASSERT_TRUE(world->waitFor([&] { return differenceFrom(*world, sent).empty(); })) << differenceFrom(*world, sent);
    }

    // Steps 60 to 89 have not been through a restart yet; this one covers them.
    world.reset();
    engine.restart();
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    world = std::make_unique<FlowsWorld>(engine);
    ASSERT_TRUE(world->waitFor([&] { return differenceFrom(*world, sent).empty(); })) << differenceFrom(*world, sent);
    // The sequence did what it is meant to: it left tasks with comments, archived ones, bots
    // of its own, and categories, columns, roles and skills it added.
    const auto tasks = world->flows->tasks();
    // Guards against a sequence that passes because it did next to nothing. A changed seed, step
    // count or order of picks can miss these numbers while the flows are right.
    EXPECT_GE(tasks.size(), 5u);
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(), [](const Task& task) { return task.columnId == "archive"; }));
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(), [](const Task& task) { return task.comments.size() > 1; }));
    EXPECT_GT(world->flows->bots().size(), 1u);
    EXPECT_GT(world->flows->categories().size(), 2u);
}

}  // namespace board_flows_restart_test
