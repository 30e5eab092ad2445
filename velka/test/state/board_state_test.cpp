// The application's copy of the board over a board client written for the tests: which
// families reload which containers, the defaults of an empty board, the streams, the category
// shown, the zooms and the lists the board view shows.
#include "state/board_state.hpp"

#include "api/app_board_client.hpp"
#include "model/categories.hpp"
#include "model/roles.hpp"
#include "models/list_feeds.hpp"

#include "fake_board_client.hpp"
#include "qt_waiting.hpp"
#include "state_world.hpp"

#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velka::app {
namespace board_state_test {

using testing::FakeAnswer;
using testing::FakeBoard;
using testing::kDeadlineMs;
using testing::StateWorld;

// Runs the Qt event loop until the condition holds, which lets futures and queued events be
// delivered meanwhile. Gives false once the deadline passes, so callers wrap it in `ASSERT_TRUE`.
bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

// A root scope whose board client is one over a `FakeBoard`.
struct FakeBoardState {
    StateWorld world;
    std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
    std::unique_ptr<Scope> scope;

    // The override is put in place before any container is read, so the first one to ask for a
    // client already gets the fake. The lambda holds its own share of the board, and the client
    // comes in a future that has already finished.
    FakeBoardState() {
        scope = world.scope();
        scope->overrideWith(boardClientProvider,
                            FutureProvider<std::shared_ptr<AppBoardClient>>::with([board = board](Ref&) {
                                return testing::settledWith(std::make_shared<AppBoardClient>(board->maker()));
                            }));
    }
    // The scope goes first, while the world it was made from and the fake board are still there.
    ~FakeBoardState() {
        scope.reset();
    }

    // Tallies the requests sent so far, by operation. The map is a fresh copy, so `counts()[op]`
    // gives 0 for an operation never sent, whereas `at` on a kept copy throws for one.
    std::map<std::string, int> counts() const {
        std::map<std::string, int> counted;
        for (const auto& sent : board->sent()) ++counted[sent.op];
        return counted;
    }
};

// Every family container with its request.
const std::vector<std::pair<const ProviderBase*, std::string>>& families() {
    static const std::vector<std::pair<const ProviderBase*, std::string>> all = {
        {&categoriesProvider, "categories:load"},
        {&columnsProvider, "board:load"},
        {&botsProvider, "bots:load"},
        {&tasksProvider, "tasks:load"},
        {&meProvider, "board:me"},
        {&pluginsProvider, "plugins:load"},
        {&templatesProvider, "templates:load"},
        {&providersProvider, "providers:load"},
        {&vaultStatusProvider, "vault:status"},
        {&connectedMachinesProvider, "machines:connected"},
        {&rolesProvider, "roles:load"},
        {&skillsProvider, "skills:load"},
    };
    return all;
}

// True once each family container has been built and none is loading, which covers a first load as
// well as a reload. The nodes are looked up first, so a container that nobody has built yet counts
// as unsettled.
bool allSettled(Scope& scope) {
    for (const auto& [provider, op] : families()) {
        Node* node = scope.existing(*provider);
        if (!node || node->builds() == 0) return false;
    }
    // The reads are written out because `families()` knows the containers only as `ProviderBase`,
    // without the type of their values. A container added there needs its line here too, or the
    // tests would not wait for its load.
    return !scope.read(categoriesProvider).isLoading() && !scope.read(columnsProvider).isLoading() &&
           !scope.read(botsProvider).isLoading() && !scope.read(tasksProvider).isLoading() &&
           !scope.read(meProvider).isLoading() && !scope.read(pluginsProvider).isLoading() &&
           !scope.read(templatesProvider).isLoading() && !scope.read(providersProvider).isLoading() &&
           !scope.read(vaultStatusProvider).isLoading() && !scope.read(connectedMachinesProvider).isLoading() &&
           !scope.read(rolesProvider).isLoading() && !scope.read(skillsProvider).isLoading();
}

// Publishes one change for each family and compares the request counts before and after it. A
// container that reloads too often fails the test just as one that does not reload.
TEST(BoardFamilies, EachChangeReloadsTheContainersOfItsFamilyAndNoOthers) {
    FakeBoardState state;
    std::vector<Subscription> watching;
    // The subscriptions live to the end of the test. Without them a container could be dropped
    // between two events, and its next load would be counted as a reload.
    for (const auto& [provider, op] : families()) watching.push_back(state.scope->keep(*provider));
    ASSERT_TRUE(waitFor([&] { return allSettled(*state.scope); }));
    for (const auto& [provider, op] : families()) EXPECT_EQ(state.counts()[op], 1) << op;

    // The requests expected after a change of each family. A family with an empty set, or with an
    // empty name, must cause no request besides the one for the machines, which the loop asks for
    // itself.
    const std::map<std::string, std::set<std::string>> reloads = {
        {"tasks", {"tasks:load", "vault:status"}},
        {"runs", {"tasks:load"}},
        {"ai", {"tasks:load", "plugins:load"}},
        {"bots", {"bots:load"}},
        {"roles", {"bots:load", "roles:load"}},
        {"categories", {"categories:load", "board:load", "bots:load"}},
        {"board", {"board:load", "board:me"}},
        {"plugins", {"plugins:load", "vault:status"}},
        {"templates", {"plugins:load", "templates:load"}},
        {"providers", {"providers:load", "vault:status"}},
        {"vault", {"vault:status"}},
        {"skills", {"skills:load"}},
        {"messages", {}},
        {"", {}},
    };
    for (const auto& [family, expected] : reloads) {
        // Taken before publishing, so each round measures only its own requests. All twelve
        // operations are already in the map after the first load, so `at` finds them.
        const auto before = state.counts();
        state.board->publish("board:changed", Json{{"family", family}, {"op", family + ":patch"}});
        // Events come in order: once the machines reloaded after this one, it was handled.
        state.board->publish("board:changed", Json{{"family", "machines"}});
        // The counter shows that the second event was handled, and `allSettled` that the loads
        // begun by the first one are over. Either condition alone could let the counts be read too
        // early.
        ASSERT_TRUE(waitFor([&] {
            return state.counts()["machines:connected"] == before.at("machines:connected") + 1 && allSettled(*state.scope);
        })) << family;
        const auto after = state.counts();
        for (const auto& [provider, op] : families()) {
            // The extra one for the machines comes from the marker event. For "roles", bots:load
            // and roles:load each grow by 1, machines:connected grows by 1, and the other nine
            // stay as they were.
            const int expectedMore = (expected.count(op) ? 1 : 0) + (op == "machines:connected" ? 1 : 0);
            EXPECT_EQ(after.at(op) - before.at(op), expectedMore) << family << " " << op;
        }
    }
}

TEST(BoardFamilies, AContainerNothingWatchesIsDroppedAndAskedForAgainAtItsNextUse) {
    FakeBoardState state;
    {
        // The subscription ends with this block, which leaves the container with nobody watching
        // it.
        auto watching = state.scope->keep(tasksProvider);
        ASSERT_TRUE(waitFor([&] { return state.scope->read(tasksProvider).hasValue(); }));
    }
    // Dropping is waited for, not expected at the closing brace. Asking again before it has
    // happened could find the old container and send no second request.
    ASSERT_TRUE(waitFor([&] { return !state.scope->contains(tasksProvider); }));
    auto again = state.scope->keep(tasksProvider);
    ASSERT_TRUE(waitFor([&] { return state.scope->read(tasksProvider).hasValue(); }));
    EXPECT_EQ(state.counts()["tasks:load"], 2);
}

TEST(BoardFamilies, AnEmptyBoardShowsTheDefaultsAndHandsThemToTheScopesBoardLists) {
    FakeBoardState state;
    // The board answers these three with empty lists, which is a successful load. The defaults
    // must therefore come from how an empty answer is read, not from how a failure is handled.
    state.board->answerWith("categories:load", Json::array());
    state.board->answerWith("board:load", Json::array());
    state.board->answerWith("roles:load", Json::array());
    state.board->answerWith("board:me", Json{{"name", "Ada"}});
    auto a = state.scope->keep(categoriesProvider);
    auto b = state.scope->keep(columnsProvider);
    auto c = state.scope->keep(rolesProvider);
    auto d = state.scope->keep(meProvider);
    ASSERT_TRUE(waitFor([&] {
        Scope& scope = *state.scope;
        // The phase is compared instead of asking `hasValue`, since a container can hold a value
        // while its latest load has failed, as the end of this test shows.
        return scope.read(categoriesProvider).phase == AsyncValue<std::vector<Category>>::Phase::value &&
               scope.read(columnsProvider).phase == AsyncValue<std::vector<Column>>::Phase::value &&
               scope.read(rolesProvider).phase == AsyncValue<std::vector<Role>>::Phase::value &&
               scope.read(meProvider).phase == AsyncValue<Me>::Phase::value;
    }));

    const std::vector<Category> workAndPersonal = {{"work", "Work"}, {"personal", "Personal"}};
    EXPECT_EQ(state.scope->read(categoriesProvider).value, workAndPersonal);
    EXPECT_EQ(state.scope->read(boardListsProvider).categories, workAndPersonal);
    EXPECT_EQ(state.scope->read(boardListsProvider).roles, builtInRoles());
    const auto columns = *state.scope->read(columnsProvider).value;
    std::vector<std::string> names;
    for (const auto& column : columns) names.push_back(column.id + ":" + column.name + ":" + std::string(nameOf(column.tone)));
    EXPECT_EQ(names, (std::vector<std::string>{"backlog:Draft:backlog", "todo:Start:backlog", "progress:In progress:progress",
                                               "review:Test:review", "done:Done:done"}));
    EXPECT_EQ(*state.scope->read(rolesProvider).value, builtInRoles());
    // Only the name was sent; the other two fields are read as empty texts.
    EXPECT_EQ(state.scope->read(meProvider).value, (Me{"Ada", "", ""}));

    // A person whose name is not a text fails the load; the last value stays.
    state.board->answerWith("board:me", Json{{"name", 5}});
    state.board->publish("board:changed", Json{{"family", "board"}});
    ASSERT_TRUE(waitFor([&] { return state.scope->read(meProvider).hasError(); }));
    EXPECT_EQ(state.scope->read(meProvider).value, (Me{"Ada", "", ""}));
}

// Uses a plain world without the fake client. Nothing here waits for the event loop, so each
// fallback has to be in place at the very first read. The five columns are as many as an empty
// board gets.
TEST(BoardFamilies, WithoutABoardEachContainerHoldsItsFallbackAndAsksNothing) {
    StateWorld world;
    auto scope = world.scope();
    auto watching = scope->keep(columnsProvider);
    EXPECT_EQ(scope->read(categoriesProvider), AsyncValue<std::vector<Category>>::of(defaultCategories()));
    EXPECT_EQ(scope->read(tasksProvider), AsyncValue<std::vector<Task>>::of({}));
    EXPECT_EQ(scope->read(meProvider), AsyncValue<Me>::of(Me{}));
    EXPECT_EQ(scope->read(vaultStatusProvider), AsyncValue<Json>::of(Json::object()));
    EXPECT_EQ(scope->read(rolesProvider), AsyncValue<std::vector<Role>>::of(builtInRoles()));
    EXPECT_EQ(scope->read(columnsProvider).value->size(), 5u);
}

TEST(BoardStreams, ThinkingFollowsTheCurrentCategoryOnlyAndInstallsListenBeforeTheyAsk) {
    FakeBoardState state;
    state.board->answerWith("chat:thinking", Json::array({"b1"}));
    state.board->answerWith("runs:status", Json{{"running", Json::array()}});
    // The list of installs is never answered in this test, so each value recorded for it must come
    // from a published event. That works only if the container listens before it asks.
    FakeAnswer hold;
    hold.kind = FakeAnswer::Kind::hold;
    state.board->answer("installs:list", hold);

    std::vector<std::vector<std::string>> thinking;
    // Fires at once as well as on change, so the empty list that thinking starts with is recorded
    // ahead of the board's answer. The other two watchers record changes only.
    auto t = state.scope->watch(thinkingProvider, state.scope.get(), [&](const AsyncValue<std::vector<std::string>>& v) {
        if (v.phase == AsyncValue<std::vector<std::string>>::Phase::value) thinking.push_back(*v.value);
    }, Fire::nowAndOnChange);
    std::vector<Json> runs;
    auto r = state.scope->watch(runStatusProvider, state.scope.get(), [&](const AsyncValue<Json>& v) {
        if (v.phase == AsyncValue<Json>::Phase::value) runs.push_back(*v.value);
    });
    std::vector<std::vector<Json>> installs;
    auto i = state.scope->watch(installsProvider, state.scope.get(), [&](const AsyncValue<std::vector<Json>>& v) {
        if (v.phase == AsyncValue<std::vector<Json>>::Phase::value) installs.push_back(*v.value);
    });
    // The first answers must be in before anything is published. Otherwise an event could overtake
    // an answer, and the exact sequences compared below would depend on timing.
    ASSERT_TRUE(waitFor([&] { return thinking.size() >= 1 && runs.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return thinking.back() == std::vector<std::string>{"b1"}; }));

    // The first event is for a category that is not shown and must leave no trace. The second
    // loses its 5, which is not a text, and becomes {"b2"}. The third has no bots at all and
    // counts as an empty list.
    state.board->publish("board:thinking", Json{{"boardId", "personal"}, {"botIds", Json::array({"x"})}});
    state.board->publish("board:thinking", Json{{"boardId", "work"}, {"botIds", Json::array({"b2", 5})}});
    state.board->publish("board:thinking", Json{{"boardId", "work"}});
    // A run status that is not an object is ignored, so `runs` ends with two entries and not
    // three.
    state.board->publish("board:runs", Json::array({1}));
    state.board->publish("board:runs", Json{{"running", Json::array({"t1"})}});
    // The list is still on its way; the event already counts.
    state.board->publish("board:installs", Json::array({Json{{"id", "i1"}}, 3}));
    // Unlike a malformed run status, installs that are not a list do give a value, an empty list.
    // In the event before it only the 3 is dropped and the record with an id stays.
    state.board->publish("board:installs", Json{{"not", "a list"}});
    ASSERT_TRUE(waitFor([&] { return installs.size() == 2 && runs.size() == 2 && thinking.back().empty(); }));
    EXPECT_EQ(thinking, (std::vector<std::vector<std::string>>{{}, {"b1"}, {"b2"}, {}}));
    EXPECT_EQ(runs, (std::vector<Json>{Json{{"running", Json::array()}}, Json{{"running", Json::array({"t1"})}}}));
    EXPECT_EQ(installs, (std::vector<std::vector<Json>>{{Json{{"id", "i1"}}}, {}}));

    // Another category: the thinking starts again empty and asks again.
    state.scope->notifier(currentBoardProvider).show("personal");
    ASSERT_TRUE(waitFor([&] { return state.counts()["chat:thinking"] == 2; }));
}

// The two streams treat the same failure differently: installs settle on an empty list, while the
// run status goes on loading until an event brings one.
TEST(BoardStreams, AFailedInstallListGivesAnEmptyListAndAFailedRunStatusNothing) {
    FakeBoardState state;
    FakeAnswer failing;
    failing.kind = FakeAnswer::Kind::failure;
    failing.failure = "no handler";
    state.board->answer("installs:list", failing);
    state.board->answer("runs:status", failing);
    auto i = state.scope->keep(installsProvider);
    auto r = state.scope->keep(runStatusProvider);
    ASSERT_TRUE(waitFor([&] { return state.scope->read(installsProvider).hasValue(); }));
    EXPECT_EQ(state.scope->read(installsProvider), AsyncValue<std::vector<Json>>::of({}));
    // Waiting for the request and then running the event loop once gives the failure a chance to
    // arrive. Checked any earlier, the status would be loading simply because no answer had come.
    ASSERT_TRUE(waitFor([&] { return state.counts()["runs:status"] == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(state.scope->read(runStatusProvider).isLoading());
}

TEST(CurrentCategory, ASavedCategoryTheBoardLacksGivesWayToTheFirstAndTheBotFilterGoesBackToAll) {
    FakeBoardState state;
    // Saved before the container is first kept, so "gone" is what it finds. The bot filter is set
    // beforehand too, to show that giving way to another category resets it.
    state.world.tokens->preferences().setValue("velka.board", "gone");
    state.board->answerWith("categories:load", Json::array({Json{{"id", "a"}, {"name", "A"}}, Json{{"id", "b"}, {"name", "B"}}}));
    state.scope->notifier(botFilterProvider).set("bot-1");
    auto watching = state.scope->keep(currentBoardProvider);
    ASSERT_TRUE(waitFor([&] { return state.scope->read(currentBoardProvider) == "a"; }));
    EXPECT_EQ(state.scope->read(botFilterProvider), "all");
    // The replacement is also written back, so the missing category is not found again at the next
    // start.
    EXPECT_EQ(state.world.tokens->preferences().value("velka.board").toString(), "a");
}

TEST(CurrentCategory, AllIsKeptWhateverTheCategoriesAndAChoiceBeforeTheSavedOneArrivesWins) {
    {
        FakeBoardState state;
        // "all" is not the id of any category, yet it must survive the check that replaces an
        // unknown one, both at the first load and after the reload below.
        state.world.tokens->preferences().setValue("velka.board", "all");
        auto watching = state.scope->keep(currentBoardProvider);
        auto categories = state.scope->keep(categoriesProvider);
        ASSERT_TRUE(waitFor([&] { return state.scope->read(categoriesProvider).hasValue(); }));
        ASSERT_TRUE(waitFor([&] { return state.scope->read(currentBoardProvider) == "all"; }));
        state.board->publish("board:changed", Json{{"family", "categories"}});
        ASSERT_TRUE(waitFor([&] { return state.counts()["categories:load"] == 2 && !state.scope->read(categoriesProvider).isLoading(); }));
        EXPECT_EQ(state.scope->read(currentBoardProvider), "all");
    }
    {
        FakeBoardState state;
        state.world.tokens->preferences().setValue("velka.board", "personal");
        auto watching = state.scope->keep(currentBoardProvider);
        // The choice is made before the event loop has run, while the saved "personal" is still to
        // come. Processing events then lets the saved one arrive, and it must not replace "all".
        state.scope->notifier(currentBoardProvider).show("all");
        QCoreApplication::processEvents();
        EXPECT_EQ(state.scope->read(currentBoardProvider), "all");
    }
}

// Goes from the plain functions that read, write and step zooms to the containers that keep them
// in the preferences. Zooms stay between 0.75 and 1.5, and a step lands on a multiple of 0.05.
TEST(Zooms, SavedEntriesAreReadLenientlyStepsMoveByFivePercentAndAreWrittenWithADecimalPoint) {
    const Zooms ones{{ZoomPanel::bots, 1.0}, {ZoomPanel::board, 1.0}, {ZoomPanel::chat, 1.0}};
    // An entry out of range is brought to the nearest limit, so 2 becomes 1.5. One that is no
    // number leaves the zoom passed in as it was.
    EXPECT_EQ(readZooms({"chat=2", "board=x"}, ones), (Zooms{{ZoomPanel::bots, 1.0}, {ZoomPanel::board, 1.0}, {ZoomPanel::chat, 1.5}}));
    // Covers the lower limit, where 0.5 becomes 0.75, and then entries that must change nothing:
    // NaN, a second equals sign, an unknown panel, and a name without a value.
    EXPECT_EQ(readZooms({"bots=0.5", "board=NaN", "chat=1=2", "zoom=1.2", "chat"}, ones),
              (Zooms{{ZoomPanel::bots, 0.75}, {ZoomPanel::board, 1.0}, {ZoomPanel::chat, 1.0}}));
    EXPECT_EQ(writeZooms({{ZoomPanel::bots, 1.0}, {ZoomPanel::board, 1.05}, {ZoomPanel::chat, 1.5}}),
              (std::vector<std::string>{"bots=1.0", "board=1.05", "chat=1.5"}));
    const struct {
        double zoom;
        double difference;
        double expected;
    } steps[] = {{1.0, 0.1, 1.1}, {1.5, 0.05, 1.5}, {1.0, -0.05, 0.95}, {0.75, -0.1, 0.75}, {1.02, 0, 1.0}, {1.0, 0.025, 1.05}};
    // The sum is rounded to the nearest 0.05 and then kept within the limits. 1.02 with no
    // difference goes back to 1.0, 1.0 + 0.025 goes up to 1.05, and 1.5 + 0.05 stays at 1.5. Such
    // multiples are not exact in binary, hence the comparison that allows for rounding.
    for (const auto& s : steps) EXPECT_DOUBLE_EQ(steppedZoom(s.zoom, s.difference), s.expected) << s.zoom << " " << s.difference;

    StateWorld world;
    world.tokens->preferences().setValue("velka.zooms", QStringList{"chat=2", "board=x"});
    world.tokens->preferences().setValue("velka.sidebarWidth", 280.5);
    auto scope = world.scope();
    auto zooms = scope->keep(zoomsProvider);
    auto width = scope->keep(sidebarWidthProvider);
    // Saved values arrive later, through the event loop. Until then the zooms read as 1.0 and the
    // width as not set, so a window must be able to draw with these.
    EXPECT_EQ(scope->read(zoomsProvider), ones);
    EXPECT_EQ(scope->read(sidebarWidthProvider), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return scope->read(zoomsProvider).at(ZoomPanel::chat) == 1.5; }));
    EXPECT_EQ(scope->read(zoomsProvider).at(ZoomPanel::board), 1.0);
    ASSERT_TRUE(waitFor([&] { return scope->read(sidebarWidthProvider) == 280.5; }));

    scope->notifier(zoomsProvider).step(ZoomPanel::board, 0.05);
    // Read without waiting, so the step must have been written by the time it returns. All three
    // panels are saved, including the chat's 1.5 that came from the out-of-range "chat=2".
    EXPECT_EQ(world.tokens->preferences().value("velka.zooms").toStringList(), (QStringList{"bots=1.0", "board=1.05", "chat=1.5"}));
    scope->notifier(sidebarWidthProvider).set(300);
    EXPECT_EQ(world.tokens->preferences().value("velka.sidebarWidth").toDouble(), 300.0);
}

TEST(BoardView, ShowsTheBotsAndTasksOfTheCurrentCategoryAndItsColumns) {
    FakeBoardState state;
    // "b3" belongs to "all" and is expected under every category, unlike "b2", which shows only
    // under its own or when all are shown.
    state.board->answerWith("bots:load", Json::array({Json{{"id", "b1"}, {"name", "One"}, {"categoryId", "work"}},
                                                      Json{{"id", "b2"}, {"name", "Two"}, {"categoryId", "personal"}},
                                                      Json{{"id", "b3"}, {"name", "Three"}, {"categoryId", "all"}}}));
    state.board->answerWith("tasks:load", Json::array({Json{{"id", "t1"}, {"title", "A"}, {"categoryId", "work"}},
                                                       Json{{"id", "t2"}, {"title", "B"}, {"categoryId", "personal"}}}));
    state.board->answerWith("board:load", Json::array({Json{{"id", "w"}, {"name", "W"}, {"categoryId", "work"}},
                                                       Json{{"id", "p"}, {"name", "P"}, {"categoryId", "personal"}}}));
    auto bots = state.scope->keep(shownBotsProvider);
    auto tasks = state.scope->keep(shownTasksProvider);
    auto columns = state.scope->keep(columnsInViewProvider);
    // Generic, so the same lambda serves bots, tasks and columns, which all have an `id`.
    const auto ids = [](const auto& records) {
        std::vector<std::string> out;
        for (const auto& record : records) out.push_back(record.id);
        return out;
    };
    // The three lists are derived from separate loads that may finish in any order, so their sizes
    // are awaited together before the ids are compared.
    ASSERT_TRUE(waitFor([&] {
        return state.scope->read(shownBotsProvider).size() == 2 && state.scope->read(shownTasksProvider).size() == 1 &&
               state.scope->read(columnsInViewProvider).size() == 1;
    }));
    EXPECT_EQ(ids(state.scope->read(shownBotsProvider)), (std::vector<std::string>{"b1", "b3"}));
    EXPECT_EQ(ids(state.scope->read(shownTasksProvider)), std::vector<std::string>{"t1"});
    EXPECT_EQ(ids(state.scope->read(columnsInViewProvider)), std::vector<std::string>{"w"});

    state.scope->notifier(currentBoardProvider).show("all");
    // No wait is needed after the switch: the records are already loaded, and the derived lists
    // must follow the new category at the next read.
    EXPECT_EQ(ids(state.scope->read(shownBotsProvider)), (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(ids(state.scope->read(shownTasksProvider)), (std::vector<std::string>{"t1", "t2"}));
    // Every board merged, in the order the board model merges them.
    auto merged = ids(state.scope->read(columnsInViewProvider));
    // Sorted because this test checks only that both columns are there, not which comes first.
    std::sort(merged.begin(), merged.end());
    EXPECT_EQ(merged, (std::vector<std::string>{"p", "w"}));
}

// A task the board keeps without a recurrence is read with a default one, whose schedule id is
// made up: a reload of the unchanged task keeps the same value, so one changed task reaches its
// column as that one row changed, never as every row of the board.
TEST(BoardView, AReloadKeepsTheUnchangedTasksAsTheyWereSoOnlyTheChangedRowIsTold) {
    FakeBoardState state;
    // Builds five tasks that differ between calls only in the title of "t2". The first four have
    // no recurrence, so their made-up schedule ids are what a careless reload would change.
    auto listOf = [](const std::string& secondTitle) {
        Json tasks = Json::array();
        for (int i = 1; i <= 4; ++i)
            tasks.push_back(Json{{"id", "t" + std::to_string(i)}, {"number", "TASK-" + std::to_string(i)},
                                 {"title", i == 2 ? secondTitle : "Task " + std::to_string(i)},
                                 {"categoryId", "work"}, {"columnId", "todo"}});
        // One with a recurrence of its own keeps what it says.
        tasks.push_back(Json{{"id", "t9"}, {"number", "TASK-9"}, {"title", "Timed"}, {"categoryId", "work"},
                             {"columnId", "todo"},
                             {"recurrence", Json{{"enabled", true},
                                                 {"schedules", Json::array({Json{{"id", "s1"}, {"every", 2}, {"unit", "hours"}}})}}}});
        return tasks;
    };
    state.board->answerWith("tasks:load", listOf("Task 2"));
    TaskListModel model;
    auto feed = feedTasksOfColumn(*state.scope, model, "todo");
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 5; }));
    // A copy, so it keeps the values of the first load while the model moves on.
    const std::vector<Task> first = model.items();

    // The spies are attached after the first fill, so the rows inserted by it are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // `loads` is the total since the start, not the number of reloads: the first load counts as 1,
    // so the first reload waits for 2.
    auto reloaded = [&](int loads) {
        state.board->publish("board:changed", Json{{"family", "tasks"}, {"op", "tasks:patch"}});
        return waitFor([&] { return state.counts()["tasks:load"] == loads && !state.scope->read(tasksProvider).isLoading(); });
    };
    // The board sends exactly the same list again. Equal items and no `dataChanged` show that the
    // made-up schedule ids were carried over instead of being made anew.
    ASSERT_TRUE(reloaded(2));
    EXPECT_EQ(model.items(), first);
    EXPECT_EQ(changed.count(), 0);

    state.board->answerWith("tasks:load", listOf("Task 2, renamed"));
    ASSERT_TRUE(reloaded(3));
    // Stops the test here when there is no signal, since `front()` below needs one. The first two
    // arguments are the first and last changed index, and both must be row 1, where "t2" stands.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front()[0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed.front()[1].value<QModelIndex>().row(), 1);
    EXPECT_EQ(model.at(1).title, "Task 2, renamed");
    // The renamed task is a new value from the board, yet it keeps the made-up recurrence of the
    // first load. "t9" in row 4 keeps the schedule id that the board gave it.
    EXPECT_EQ(model.at(1).recurrence, first[1].recurrence);
    EXPECT_EQ(model.at(4).recurrence.schedules.front().id, "s1");
    // None of the counts can be negative, so a sum of 0 means that no row was inserted or removed
    // and the model was never reset.
    EXPECT_EQ(reset.count() + inserted.count() + removed.count(), 0);
}

}  // namespace board_state_test
}  // namespace velka::app
