/*
 * Checks how a list of proposed tasks becomes a list of planned ones, and how an owner's start
 * column decides where a task goes. Two helpers build bots and proposals with defaults, so that a
 * test names just the fields it is about. The tests pass these with a set of options to
 * planProposed and compare the titles, owners and columns that come back; columnForOwner is called
 * directly. The tests share no state and can run in any order.
 */
#include "model/proposed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka {
namespace proposed_test {

// An empty startColumn stands for a bot that has no start column; planned tasks of such a bot go
// to the default column.
Bot bot(std::string id, std::string name, std::string startColumn = "") {
    return {.id = std::move(id), .name = std::move(name), .startColumnId = std::move(startColumn)};
}

// The default body is not blank, because a proposal with a blank body is skipped and the test
// would see an empty plan.
Proposed proposal(std::string title, std::string assignTo = "", std::string body = "Do it.") {
    return {.title = std::move(title), .body = std::move(body), .assignTo = std::move(assignTo)};
}

TEST(PlanProposed, KeepsTheFirstFifteenAndSkipsBlankOnesWithoutCounting) {
    std::vector<Proposed> proposals = {proposal("  "), proposal("No body", "", " \n ")};
    for (int i = 1; i <= 20; ++i) proposals.push_back(proposal("Task " + std::to_string(i)));
    // The two blank proposals come first, so counting them towards the limit of 15 would end the
    // plan at Task 13 instead of Task 15.
    const std::vector<Planned> planned = planProposed(proposals, {.column = "todo", .limit = 15});
    ASSERT_EQ(planned.size(), 15u);
    EXPECT_EQ(planned.front().title, "Task 1");
    EXPECT_EQ(planned.back().title, "Task 15");
}

TEST(PlanProposed, TrimsTitleAndBodyAndKeepsTesting) {
    Proposed p = proposal("  Fix login \n", "", "\tSteps.  ");
    p.testingRequired = true;
    const std::vector<Planned> planned = planProposed({p}, {.column = "todo", .limit = 15});
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0], (Planned{.title = "Fix login", .body = "Steps.", .botId = std::nullopt,
                                   .columnId = "todo", .testingRequired = true}));
}

TEST(PlanProposed, FindsTheOwnerAndItsColumn) {
    const std::vector<Bot> bots = {
        bot("grace", "Ada", "review"),  // a name match, listed first
        bot("ada", "Ada Lovelace", "progress"),
        bot("linus", "Linus", ""),
        bot("ÉMILE", "Émile", "design"),
    };
    // The default column differs from the start column of the fallback and of the bots, so the
    // result shows which rule chose it.
    const PlanOptions options{.bots = bots, .fallback = bot("self", "Self", "mine"), .column = "todo", .limit = 15};
    struct Case {
        std::string assignTo;
        std::optional<std::string> botId;
        std::string columnId;
    };
    const std::vector<Case> cases = {
        {" ADA ", "ada", "progress"},        // an id match wins over another bot's name
        {"ada lovelace", "ada", "progress"}, // by name, not case-sensitive
        {"Linus", "linus", "todo"},          // an owner without a start column
        {"nobody", std::nullopt, "todo"},    // a name that matches no bot: no owner, no fallback
        {"", "self", "mine"},                // blank: the fallback and its column
        {" \t", "self", "mine"},
        {"émile", "ÉMILE", "design"},        // lower-casing is Unicode
    };
    for (const Case& c : cases) {
        const std::vector<Planned> planned = planProposed({proposal("T", c.assignTo)}, options);
        ASSERT_EQ(planned.size(), 1u) << c.assignTo;
        EXPECT_EQ(planned[0].botId, c.botId) << c.assignTo;
        EXPECT_EQ(planned[0].columnId, c.columnId) << c.assignTo;
    }
}

TEST(PlanProposed, FallbackWithoutAStartColumnUsesTheDefaultColumn) {
    const std::vector<Planned> planned =
        planProposed({proposal("T")}, {.bots = {}, .fallback = bot("self", "Self"), .column = "todo", .limit = 15});
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].botId, "self");
    EXPECT_EQ(planned[0].columnId, "todo");

    const std::vector<Planned> noFallback = planProposed({proposal("T")}, {.column = "todo", .limit = 15});
    ASSERT_EQ(noFallback.size(), 1u);
    EXPECT_EQ(noFallback[0].botId, std::nullopt);
    EXPECT_EQ(noFallback[0].columnId, "todo");
}

TEST(PlanProposed, ALimitOfNoneOrLessPlansNothing) {
    EXPECT_TRUE(planProposed({proposal("T")}, {.column = "todo", .limit = 0}).empty());
    // A negative limit has to give an empty plan; converted to an unsigned size it would become a
    // huge number and let the task through.
    EXPECT_TRUE(planProposed({proposal("T")}, {.column = "todo", .limit = -3}).empty());
    EXPECT_EQ(planProposed({proposal("A"), proposal("B")}, {.column = "todo", .limit = 1}).size(), 1u);
}

TEST(ColumnForOwner, OwnersStartColumnUnlessTheTaskWasMeantForTheFirstColumn) {
    const Bot inProgress = bot("ada", "Ada", "progress");
    const Bot noStart = bot("linus", "Linus", "");
    struct Case {
        const char* name;
        const Bot* owner;
        std::string column;
        std::string expected;
    };
    // The call below names backlog as the first column. A task meant for it stays there even
    // though Ada starts in progress; meant for review, it moves to progress.
    const std::vector<Case> cases = {
        {"meant for the first column", &inProgress, "backlog", "backlog"},
        {"meant for another column", &inProgress, "review", "progress"},
        {"owner without a start column", &noStart, "review", "review"},
        {"no owner", nullptr, "review", "review"},
        {"no owner, first column", nullptr, "backlog", "backlog"},
    };
    for (const Case& c : cases) EXPECT_EQ(columnForOwner(c.owner, c.column, "backlog"), c.expected) << c.name;
}

}  // namespace proposed_test
}  // namespace velka
