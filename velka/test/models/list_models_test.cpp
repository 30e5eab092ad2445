// The list models tell their views each removal, insertion, move and change rather than a
// reset: a view rebuilt from nothing but the model's signals always equals the model.

#include "models/keyed_list_model.hpp"
#include "models/list_feeds.hpp"
#include "models/task_list_model.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/providers.hpp"

#include "state/state_over_board.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace velka::app {
namespace {

// Checks that list models turn each newly given list into row signals that are enough on their own
// to keep a view right. Lists built by small helpers go in through setItems, or through a feed
// opened on a Scope, and a following view replays the resulting signals on its own copy of the
// rows. That copy is then compared with the expected id and title pairs, while counters and signal
// spies show how the change was told. Views and spies attach after the fill they are not meant to
// count, so the order of set-up matters in each test.
Task taskOf(const std::string& id, const std::string& title = "", const std::string& column = "todo") {
    Task task;
    task.id = id;
    task.title = title.empty() ? "title of " + id : title;
    task.columnId = column;
    return task;
}

std::vector<Task> tasksOf(const std::vector<std::string>& ids) {
    std::vector<Task> tasks;
    for (const auto& id : ids) tasks.push_back(taskOf(id));
    return tasks;
}

// A view that knows the rows only from what the model told it.
class FollowingView {
public:
    // Copies the rows already present, then relies on signals alone. The connections name no
    // receiver object, so they last as long as the model: it must send no row signals once this
    // view is gone, and the view must stay at one address because the handlers capture this.
    explicit FollowingView(QAbstractItemModel& model) : _model(model) {
        for (int row = 0; row < model.rowCount(); ++row) _rows.push_back(read(row));
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            // Positions are those after the insertion and are taken in ascending order, so each
            // row lands at its final place. The content is read during the signal, which means the
            // model must already hold the new rows by then.
            for (int row = first; row <= last; ++row) _rows.insert(_rows.begin() + row, read(row));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            // The signal's last row is inclusive while erase takes a half-open range, hence the
            // added one.
            _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex&, int first, int last, const QModelIndex&, int before) {
                             std::vector<Row> moving(_rows.begin() + first, _rows.begin() + last + 1);
                             _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
                             // The destination is counted before the moved rows are taken out, so
                             // a downward move must subtract their number. Moving row 0 of a, b, c
                             // to the end arrives as first 0, last 0, before 3; after the erase
                             // the insertion point is 3 - 1 = 2, giving b, c, a. An upward move
                             // needs no correction.
                             const int at = before > last ? before - (last - first + 1) : before;
                             _rows.insert(_rows.begin() + at, moving.begin(), moving.end());
                             ++moves;
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             for (int row = from.row(); row <= to.row(); ++row) _rows[std::size_t(row)] = read(row);
                         });
        // Rereading everything would hide a wrong or missing row signal, so resets are counted and
        // tests can insist that none happened.
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
            _rows.clear();
            for (int row = 0; row < _model.rowCount(); ++row) _rows.push_back(read(row));
            ++resets;
        });
    }

    using Row = std::pair<std::string, std::string>;
    const std::vector<Row>& rows() const { return _rows; }
    int resets = 0;
    int moves = 0;

private:
    Row read(int row) const {
        const auto index = _model.index(row, 0);
        // Goes through the model's roles rather than its items, so the comparison covers what a
        // real view would be given: the key under IdRole and the text under the default display
        // role.
        return {_model.data(index, IdRole).toString().toStdString(), _model.data(index).toString().toStdString()};
    }
    QAbstractItemModel& _model;
    std::vector<Row> _rows;
};

// Builds the expected rows in the same shape the view stores. Only id and title take part, so a
// difference in another field such as the column goes unnoticed here.
std::vector<FollowingView::Row> rowsOf(const std::vector<Task>& tasks) {
    std::vector<FollowingView::Row> rows;
    for (const auto& task : tasks) rows.emplace_back(task.id, task.title);
    return rows;
}

// One case of the table: the ids before and after, and the exact tally setItems must return.
// Fields not named in the tally keep their defaults, so an unexpected extra kind of change fails
// the case as well.
struct Transition {
    const char* name;
    std::vector<std::string> from;
    std::vector<std::string> to;
    ListChanges told;
};

TEST(KeyedListModel, EachTransitionIsToldRowByRowAndTheViewFollows) {
    // The tallies expect as few moves as possible. Reversing four rows takes three, since one can
    // stay put. In "all at once", b is removed, x and y are inserted, and the surviving a, c, d
    // become d, a, c by moving d alone. A key that occurs twice is answered with a reset, even
    // when filling an empty model.
    const std::vector<Transition> transitions = {
        {"filling", {}, {"a", "b", "c"}, {.inserted = 3}},
        {"emptying", {"a", "b", "c"}, {}, {.removed = 3}},
        {"one removed", {"a", "b", "c"}, {"a", "c"}, {.removed = 1}},
        {"two apart removed", {"a", "b", "c", "d", "e"}, {"a", "c", "e"}, {.removed = 2}},
        {"one inserted", {"a", "c"}, {"a", "b", "c"}, {.inserted = 1}},
        {"first to the end", {"a", "b", "c"}, {"b", "c", "a"}, {.moved = 1}},
        {"last to the front", {"a", "b", "c"}, {"c", "a", "b"}, {.moved = 1}},
        {"reversed", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, {.moved = 3}},
        {"replaced in place", {"a", "b", "c"}, {"a", "x", "c"}, {.removed = 1, .inserted = 1}},
        {"all at once", {"a", "b", "c", "d"}, {"d", "x", "a", "c", "y"}, {.removed = 1, .inserted = 2, .moved = 1}},
        {"unchanged", {"a", "b"}, {"a", "b"}, {}},
        {"a key twice", {"a", "b"}, {"a", "a"}, {.reset = true}},
        {"filling with a key twice", {}, {"a", "b", "a"}, {.reset = true}},
        {"empty to empty", {}, {}, {}},
    };
    for (const auto& transition : transitions) {
        TaskListModel model;
        model.setItems(tasksOf(transition.from));
        // Attached after the first fill, so tester and view witness only the transition itself. In
        // Fatal mode a breach of the item model's signal contract aborts the run instead of merely
        // failing an expectation.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        FollowingView view(model);
        view.resets = 0;
        const auto next = tasksOf(transition.to);
        EXPECT_EQ(model.setItems(next), transition.told) << transition.name;
        EXPECT_EQ(rowsOf(model.items()), rowsOf(next)) << transition.name;
        // Cases that expect a reset would fail the zero-resets check, so they are held only to the
        // returned tally and the model's content, repeated keys included.
        if (!transition.told.reset) {
            EXPECT_EQ(view.rows(), rowsOf(next)) << transition.name;
            EXPECT_EQ(view.resets, 0) << transition.name;
        }
    }
}

TEST(KeyedListModel, AChangedRecordIsToldAsChangedInItsRowOnly) {
    TaskListModel model;
    model.setItems(tasksOf({"a", "b", "c"}));
    FollowingView view(model);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto next = tasksOf({"a", "b", "c"});
    next[1].title = "renamed";
    EXPECT_EQ(model.setItems(next), (ListChanges{.changed = 1}));
    // An assertion rather than an expectation, because the next lines index into the first
    // recorded signal.
    ASSERT_EQ(changed.count(), 1);
    // Arguments 0 and 1 are the top-left and bottom-right indexes; both being row 1 means the
    // range covers that row and no neighbour.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(view.rows()[1].second, "renamed");
    EXPECT_EQ(model.data(model.index(1), TaskListModel::ColumnRole).toString(), "todo");
}

TEST(KeyedListModel, MoreMovesThanAViewShouldReplayAreToldAsOneReset) {
    std::vector<std::string> ids;
    // Twice the limit guarantees too many moves: reversing n distinct rows leaves only one in
    // place, so 2 * limit - 1 moves would be needed, which exceeds any limit above one.
    for (int i = 0; i < kMostChangesTold * 2; ++i) ids.push_back("t" + std::to_string(i));
    TaskListModel model;
    model.setItems(tasksOf(ids));
    FollowingView view(model);
    std::reverse(ids.begin(), ids.end());
    EXPECT_TRUE(model.setItems(tasksOf(ids)).reset);
    EXPECT_EQ(view.resets, 1);
    EXPECT_EQ(view.rows(), rowsOf(tasksOf(ids)));
}

// Random removals, insertions, moves and changes, in any mix: after each update the model
// holds what it was given and a view that followed its signals shows the same rows.
TEST(KeyedListModel, RandomUpdatesKeepAFollowingViewEqualToTheModel) {
    // The fixed seed makes a failing step come up again on the next run with the same standard
    // library.
    std::mt19937 random(20261216);
    TaskListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    FollowingView view(model);
    std::vector<Task> current;
    int told = 0;
    for (int step = 0; step < 1500; ++step) {
        auto next = current;
        // Applying one to four edits before a single setItems makes the model work out overlapping
        // kinds of change together.
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 5) {
            case 0:
                if (!next.empty()) next.erase(next.begin() + long(random() % next.size()));
                break;
            case 1: {
                const auto id = "t" + std::to_string(random() % 80);
                // An id already in the list is not added again, because a repeated key would force
                // a reset. This also keeps the list at 80 rows at most.
                if (std::none_of(next.begin(), next.end(), [&](const Task& t) { return t.id == id; }))
                    next.insert(next.begin() + long(random() % (next.size() + 1)), taskOf(id));
                break;
            }
            case 2:
                if (next.size() > 1) {
                    const auto from = random() % next.size();
                    auto moving = next[from];
                    next.erase(next.begin() + long(from));
                    // The size is taken after the erase, and the added one allows the end as a
                    // target. The row may land where it was, which leaves the order unchanged.
                    next.insert(next.begin() + long(random() % (next.size() + 1)), moving);
                }
                break;
            case 3:
                if (!next.empty()) next[random() % next.size()].title = "edit " + std::to_string(step);
                break;
            default:
                // Reached by about one edit in a hundred (1/5 times 1/20). At 2.5 edits a step on
                // average, 1500 steps give some 37 shuffles, which fits the 100 resets or fewer
                // that the final check on told leaves room for.
                if (random() % 20 == 0) std::shuffle(next.begin(), next.end(), random);
                break;
            }
        }
        if (!model.setItems(next).reset) ++told;
        current = next;
        // Stops at the first mismatch, since later steps build on this state and would only repeat
        // the failure.
        ASSERT_EQ(rowsOf(model.items()), rowsOf(current)) << "step " << step;
        ASSERT_EQ(view.rows(), rowsOf(current)) << "step " << step;
    }
    // Nearly every update was told row by row.
    EXPECT_GT(told, 1400);
    // Guards against the run passing without having exercised the move handling.
    EXPECT_GT(view.moves, 100);
}

TEST(KeyedListModel, OneChangedTaskOfTenThousandIsOneChangedRow) {
    std::vector<Task> tasks;
    for (int i = 0; i < 10'000; ++i) tasks.push_back(taskOf("t" + std::to_string(i)));
    TaskListModel model;
    model.setItems(tasks);
    // The spies start after the initial fill, so however that was told it does not count.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    tasks[4321].title = "moved on";
    EXPECT_EQ(model.setItems(tasks), (ListChanges{.changed = 1}));
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 4321);
}

// A stand-in for the board's tasks and bots, set by the test.
template <typename T>
class Given final : public Notifier<std::vector<T>> {
public:
    // Lets a test replace the whole list from outside; this-> is needed because the base class
    // depends on T.
    void set(std::vector<T> value) { this->setState(std::move(value)); }

protected:
    // Starts out empty and watches no other provider, so the value changes only through set.
    std::vector<T> build(Ref&) override { return {}; }
};
const NotifierProvider<Given<Task>> givenTasks("givenTasks");
const NotifierProvider<Given<Bot>> givenBots("givenBots");

TEST(ListFeeds, AColumnsModelShowsTheShownTasksOfItsColumnAsTheyChange) {
    Scope scope;
    // The override is in place before the feed opens, so a list set on givenTasks passes through
    // shownTasksProvider to the feed and on into the model.
    scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([](Ref& ref) { return ref.watch(givenTasks); }));
    scope.notifier(givenTasks).set({taskOf("a", "A", "todo"), taskOf("b", "B", "doing"), taskOf("c", "C", "todo")});
    TaskListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto feed = feedTasksOfColumn(scope, model, "todo");
    EXPECT_EQ(rowsOf(model.items()), (std::vector<FollowingView::Row>{{"a", "A"}, {"c", "C"}}));

    FollowingView view(model);
    // One update carries three changes for this column: a disappears, b enters it from "doing",
    // and c gets a new title. The view must end up right without a reset.
    scope.notifier(givenTasks).set({taskOf("b", "B", "todo"), taskOf("c", "C2", "todo")});
    EXPECT_EQ(view.rows(), (std::vector<FollowingView::Row>{{"b", "B"}, {"c", "C2"}}));
    EXPECT_EQ(view.resets, 0);

    // Once the feed ends, the model keeps what it showed.
    feed.close();
    scope.notifier(givenTasks).set({});
    EXPECT_EQ(model.rowCount(), 2);
}

TEST(ListFeeds, TheBotsModelFollowsTheShownBots) {
    Scope scope;
    scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([](Ref& ref) { return ref.watch(givenBots); }));
    BotListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto feed = feedBots(scope, model);
    EXPECT_EQ(model.rowCount(), 0);
    Bot velka;
    velka.id = "velka";
    velka.name = "Velka";
    velka.role = "Chief of staff";
    // Fields not named here are carried over from the first bot.
    Bot ada = velka.copyWith({.id = "ada", .name = "Ada", .role = "Developer"});
    scope.notifier(givenBots).set({velka, ada});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1)).toString(), "Ada");
    EXPECT_EQ(model.data(model.index(1), BotListModel::RoleNameRole).toString(), "Developer");
    EXPECT_EQ(model.data(model.index(0), BotListModel::StateRole).toString(), "idle");
    EXPECT_EQ(model.data(model.index(0), IdRole).toString(), "velka");
}

TEST(ListFeeds, TheChatsModelGainsEachMessageAsARowAtTheEnd) {
    testing::StateOverFakeBoard state(false);
    auto kept = state.scope.keep(chatProvider);
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto feed = feedMessages(state.scope, model);
    // Two messages must give two separate insertions, so the model is updated after each one
    // rather than once for both.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    state.scope.notifier(chatProvider).system("Nothing to reach.");
    state.scope.notifier(chatProvider).system("Still nothing.");
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(model.data(model.index(1)).toString(), "Still nothing.");
    EXPECT_EQ(model.data(model.index(1), MessageListModel::AuthorTypeRole).toString(), "system");
}

}  // namespace
}  // namespace velka::app
