/*
 * Covers categories, with their defaults, ids and matching, and the boards of columns that belong
 * to them. One flat vector holds the columns of all boards, and categoryId tells whose each one
 * is; columnsIn picks one board, allBoards merges them, and replaceBoard and boardsFor return a
 * changed list. The board tests build columns with col and mostly compare just ids and tags, since
 * order and owner are what these functions decide.
 */
#include "model/categories.hpp"
#include "model/columns.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace categories_test {

// Has no state or set-up; it only gives the TEST_F cases their suite name.
class CategoriesTest : public ::testing::Test {};

TEST_F(CategoriesTest, ABoardWithoutCategoriesHasWorkAndPersonalAndTheFirstIsTheDefault) {
    // The defaults stand in only for an empty list. A board's own categories come back as they
    // are, with no work or personal added.
    EXPECT_EQ(categoriesOrDefault({}), (std::vector<Category>{{"work", "Work"}, {"personal", "Personal"}}));
    const auto own = categoriesOrDefault({{"home", "Home"}, {"garden", "Garden"}});
    EXPECT_EQ(own, (std::vector<Category>{{"home", "Home"}, {"garden", "Garden"}}));
    EXPECT_EQ(firstCategory(own), (Category{"home", "Home"}));
    // Asserted first because the next line dereferences the result.
    ASSERT_TRUE(categoryById(own, "garden"));
    EXPECT_EQ(categoryById(own, "garden")->name, "Garden");
    EXPECT_FALSE(categoryById(own, "work"));
    // firstCategory falls back to Work by itself, so an empty list needs no filling beforehand.
    EXPECT_EQ(firstCategory({}), (Category{"work", "Work"}));
    EXPECT_EQ(firstCategory(categoriesOrDefault({})), (Category{"work", "Work"}));
}

TEST_F(CategoriesTest, WorksInWhenEitherIsAllOrBothAreTheSame) {
    // "all" matches anything from either side, but only in lower case: "All" is treated as an
    // ordinary id.
    EXPECT_TRUE(worksIn("all", "x"));
    EXPECT_TRUE(worksIn("x", "all"));
    EXPECT_TRUE(worksIn("work", "work"));
    EXPECT_FALSE(worksIn("work", "personal"));
    EXPECT_FALSE(worksIn("All", "work"));
}

TEST_F(CategoriesTest, CategoryIdsAreSlugsThatAreNeverAllOrTaken) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        const char* expected;
    };
    // Apostrophes, straight or curly, vanish without splitting the word, so "Mum's" gives mums;
    // other runs of characters become one dash. "all" is treated as taken even when the list is
    // empty, because worksIn gives it a meaning of its own. A name with nothing left becomes
    // "category".
    const Case cases[] = {
        {"Mum's Garden", {}, "mums-garden"},
        {"Mum\u2019s Garden", {}, "mums-garden"},
        {"All", {}, "all-2"},
        {"all", {"all-2"}, "all-3"},
        {"", {}, "category"},
        {"'''", {}, "category"},
        {"Work", {"work"}, "work-2"},
        {"  --Side  Projects--  ", {}, "side-projects"},
        {"Caf\xC3\xA9 Plans", {}, "caf-plans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(categoryId(c.name, c.taken), c.expected);
    }
}

// The cut comes before the check against the taken ids: the long name of d's matches the taken id
// only once it is cut, and so gets "-2".
TEST_F(CategoriesTest, CategoryIdsKeepAtMostFortyCharactersBeforeTheSuffix) {
    // Fifty letters keep their first forty.
    EXPECT_EQ(categoryId("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {}), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    // Cut at 40, then the dashes the cut leaves at the end go too.
    EXPECT_EQ(categoryId("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb c", {}), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    // A suffix may take the id past 40 characters.
    EXPECT_EQ(categoryId("ddddddddddddddddddddddddddddddddddddddddddddd", {"dddddddddddddddddddddddddddddddddddddddd"}), "dddddddddddddddddddddddddddddddddddddddd-2");
}

// The name just repeats the id. Passing nullopt or "" as the category makes an untagged column;
// the board functions treat the two alike.
Column col(std::string id, std::optional<std::string> category) {
    Column c;
    c.id = std::move(id);
    c.name = c.id;
    c.categoryId = std::move(category);
    return c;
}

std::vector<std::string> ids(const std::vector<Column>& columns) {
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(c.id);
    return out;
}

std::vector<std::string> tagsOf(const std::vector<Column>& columns) {
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(c.categoryId.value_or("<none>"));
    return out;
}

using Ids = std::vector<std::string>;

// The order matters: work comes first, so its board is the one that others borrow or copy.
const std::vector<Category> kWorkPersonal{{"work", "Work"}, {"personal", "Personal"}};

TEST(ColumnBoards, TheDefaultColumnsAreDraftStartInProgressTestAndDoneOfNoCategory) {
    const std::vector<Column> expected{
        {.id = "backlog", .name = "Draft", .tone = ColumnTone::backlog},
        {.id = "todo", .name = "Start", .tone = ColumnTone::backlog},
        {.id = "progress", .name = "In progress", .tone = ColumnTone::progress},
        {.id = "review", .name = "Test", .tone = ColumnTone::review},
        {.id = "done", .name = "Done", .tone = ColumnTone::done},
    };
    EXPECT_EQ(defaultColumns(), expected);
}

TEST(ColumnBoards, ColumnsInTakesOwnThenUntaggedThenTheFirstCategorysBoard) {
    // Personal has no columns of its own and none are untagged, so it shows the board of work, the
    // first category.
    std::vector<Column> onlyWork{col("w1", "work"), col("w2", "work")};
    EXPECT_EQ(ids(columnsIn(onlyWork, "personal", kWorkPersonal)), (Ids{"w1", "w2"}));
    EXPECT_EQ(ids(columnsIn(onlyWork, "work", kWorkPersonal)), (Ids{"w1", "w2"}));

    // Work has no columns of its own and takes the untagged ones; personal has p, so the untagged
    // ones stay out of its board.
    std::vector<Column> untagged{col("a", std::nullopt), col("b", ""), col("p", "personal")};
    EXPECT_EQ(ids(columnsIn(untagged, "work", kWorkPersonal)), (Ids{"a", "b"}));
    EXPECT_EQ(ids(columnsIn(untagged, "personal", kWorkPersonal)), (Ids{"p"}));

    // The fallback goes only to the first category. Work is that category, so it stays empty
    // instead of borrowing from personal.
    std::vector<Column> onlyPersonal{col("p1", "personal")};
    EXPECT_TRUE(columnsIn(onlyPersonal, "work", kWorkPersonal).empty());
    EXPECT_TRUE(columnsIn(onlyPersonal, "work", {}).empty());
    EXPECT_TRUE(columnsIn({}, "work", kWorkPersonal).empty());
}

TEST(ColumnBoards, AllBoardsMergesEveryBoardKeepingEachOrder) {
    std::vector<Column> a{col("backlog", "work"), col("todo", "work"), col("done", "work"),
                          col("ideas", "personal"), col("todo", "personal"), col("done", "personal")};
    EXPECT_EQ(ids(allBoards(a, kWorkPersonal)), (Ids{"ideas", "backlog", "todo", "done"}));
    // The first board's column stands for an id both boards have.
    EXPECT_EQ(tagsOf(allBoards(a, kWorkPersonal)), (Ids{"personal", "work", "work", "work"}));

    // Here c opens the personal board and goes to the front, while d follows b there and so lands
    // after b.
    std::vector<Column> b{col("a", "work"), col("b", "work"), col("c", "personal"), col("b", "personal"),
                          col("d", "personal")};
    EXPECT_EQ(ids(allBoards(b, kWorkPersonal)), (Ids{"c", "a", "b", "d"}));
    // "all" asks for the merged boards; any other id gives that category's board alone.
    EXPECT_EQ(ids(columnsFor(b, "all", kWorkPersonal)), (Ids{"c", "a", "b", "d"}));
    EXPECT_EQ(ids(columnsFor(b, "personal", kWorkPersonal)), (Ids{"c", "b", "d"}));

    // A category without a board borrows the untagged board; the next board's new first
    // column goes to the very front.
    std::vector<Column> c{col("x", std::nullopt), col("y", std::nullopt), col("z", "personal")};
    EXPECT_EQ(ids(allBoards(c, kWorkPersonal)), (Ids{"z", "x", "y"}));
    EXPECT_TRUE(allBoards(c, {}).empty());
}

TEST(ColumnBoards, ReplaceBoardPutsTheNewColumnsWhereTheOldBoardStood) {
    std::vector<Column> cols{col("w1", "work"), col("w2", "work"), col("p1", "personal")};
    // The new columns take the category being replaced, whatever tag they bring: y arrives as work
    // and ends up personal.
    auto personal = replaceBoard(cols, "personal", {col("x", std::nullopt), col("y", "work")});
    EXPECT_EQ(ids(personal), (Ids{"w1", "w2", "x", "y"}));
    EXPECT_EQ(tagsOf(personal), (Ids{"work", "work", "personal", "personal"}));

    auto work = replaceBoard(cols, "work", {col("z", std::nullopt)});
    EXPECT_EQ(ids(work), (Ids{"z", "p1"}));
    EXPECT_EQ(tagsOf(work), (Ids{"work", "personal"}));

    // Home has no old board to mark a place, so its columns go at the end.
    EXPECT_EQ(ids(replaceBoard(cols, "home", {col("h", std::nullopt)})), (Ids{"w1", "w2", "p1", "h"}));

    // When a board's columns are scattered, the new ones go where the first old one stood: n takes
    // the place of w1, and w2 just disappears.
    std::vector<Column> mixed{col("p1", "personal"), col("w1", "work"), col("p2", "personal"), col("w2", "work")};
    EXPECT_EQ(ids(replaceBoard(mixed, "work", {col("n", std::nullopt)})), (Ids{"p1", "n", "p2"}));
    // An empty replacement removes the board and leaves the other columns in order.
    EXPECT_EQ(ids(replaceBoard(mixed, "work", {})), (Ids{"p1", "p2"}));
    // The input is left as it was.
    EXPECT_EQ(ids(mixed), (Ids{"p1", "w1", "p2", "w2"}));
}

TEST(ColumnBoards, BoardsForGivesEveryCategoryABoardOrNoneWhenNothingChanges) {
    std::vector<Column> onlyWork{col("todo", "work"), col("done", "work")};
    // The copies keep their ids and change only the category, so an id is unique within a board
    // but not across the whole vector.
    auto filled = boardsFor(onlyWork, kWorkPersonal);
    ASSERT_TRUE(filled);
    EXPECT_EQ(ids(*filled), (Ids{"todo", "done", "todo", "done"}));
    EXPECT_EQ(tagsOf(*filled), (Ids{"work", "work", "personal", "personal"}));

    std::vector<Column> both{col("todo", "work"), col("ideas", "personal")};
    // An unset result means that the columns can stay as they are.
    EXPECT_FALSE(boardsFor(both, kWorkPersonal));

    // Both categories have a board already, but "gone" is not among them, so dropping its column
    // is a change by itself.
    std::vector<Column> withRemoved{col("todo", "work"), col("ideas", "personal"), col("old", "gone")};
    auto dropped = boardsFor(withRemoved, kWorkPersonal);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(ids(*dropped), (Ids{"todo", "ideas"}));

    // Untagged columns are dropped; with no board to copy, the others get nothing.
    std::vector<Column> untagged{col("a", std::nullopt), col("b", "")};
    auto cleared = boardsFor(untagged, kWorkPersonal);
    // Set but empty is not the same as unset: here the new list really has no columns.
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->empty());

    // The pattern is the first category's board, copied to each category that has none.
    std::vector<Column> personalOnly{col("p", "personal")};
    std::vector<Category> three{{"work", "Work"}, {"personal", "Personal"}, {"home", "Home"}};
    // The first category has no board here, so there is nothing to copy and nothing changes.
    EXPECT_FALSE(boardsFor(personalOnly, three));

    std::vector<Column> workFirst{col("t", "work"), col("d", "work"), col("p", "personal")};
    // Only home lacks a board. It gets copies of t and d from work, added after the existing
    // columns, while personal keeps its single p.
    auto home = boardsFor(workFirst, three);
    ASSERT_TRUE(home);
    EXPECT_EQ(ids(*home), (Ids{"t", "d", "p", "t", "d"}));
    EXPECT_EQ(tagsOf(*home), (Ids{"work", "work", "personal", "home", "home"}));
}

}  // namespace categories_test
}  // namespace velka
