// The role, skill, column and category openers against a real engine: velka-server holds a board
// in a temporary folder, the test answers each dialog as a person would, and what the dialog
// returned is what the board keeps (a role appended last, a skill list, one category's board,
// the category list). A random run of adds, renames and deletes reads back the same after the
// engine restarts. A write the board refuses is told in the chat.
#include "openers/openers.hpp"

#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "dialogs/growing_text.hpp"
#include "fields/fields.hpp"
#include "model/columns.hpp"
#include "state/chat_state.hpp"

#include "openers_on_engine.hpp"
#include "state/state_over_board.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace list_openers_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::OpenerWindow;
using velka::testing::OpenersBoard;
using velka::testing::failureText;
using velka::testing::kDeadlineMs;

// Stands in for the person at the dialogs. Each helper looks up the top dialog afresh, so one
// Window can serve several dialogs in turn, and nothing is held on to when one closes.
struct Window : OpenerWindow {
    // The dialog on top, once it is there.
    DialogFrame* frame() {
        return topDialog([](QWidget* card) { return qobject_cast<DialogFrame*>(card); });
    }
    // Finds a field of the top dialog by its Qt object name and its type. Null when no dialog is
    // up, or when the name belongs to a widget of another type.
    template <typename W>
    W* find(const char* name) {
        auto* card = frame();
        return card ? card->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    // Buttons are told apart by their visible label, so a changed label or a translated one makes
    // this return null. The first match wins.
    QPushButton* button(const QString& text) {
        auto* card = frame();
        if (!card) return nullptr;
        for (auto* button : card->findChildren<QPushButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    // Must return void, because ASSERT_TRUE leaves the function with a bare return. A failed
    // assertion ends this helper only; the calling test runs on.
    void name(const QString& text) {
        auto* field = find<QLineEdit>("name");
        ASSERT_TRUE(field);
        // Typed as a whole: key clicks carry only ASCII.
        field->setText(text);
        // QLineEdit emits textEdited for a user's typing but not for setText, so the signal is
        // sent by hand. Without it, whatever listens for edits would not hear of the new name.
        Q_EMIT field->textEdited(text);
    }
    // Clicking does not promise that the dialog closes: a name that is already taken leaves it
    // open with an error, and a test can then correct the field and save again.
    void save() {
        auto* pressed = button("Save");
        ASSERT_TRUE(pressed);
        pressed->click();
    }
};

struct Board : OpenersBoard {
    // Worked out anew from the current state on every call, through the world pointer, so it can
    // be polled inside waitFor and used again after a restart.
    std::vector<Column> boardOf(const std::string& category) {
        return columnsIn(world->flows->allColumns(), category, world->flows->categories());
    }
};

// Keeps the order of the list, so comparing two results checks the sequence as well as which items
// are there.
std::vector<std::string> idsOf(const auto& list) {
    std::vector<std::string> ids;
    for (const auto& item : list) ids.push_back(item.id);
    return ids;
}

TEST(ListOpenersOnAnEngine, ANewRoleIsAppendedLastAndAnEditedRoleMovesToTheEnd) {
    Board board;
    auto& world = *board.world;
    const std::string category = world.flows->categories().front().id;
    // editRole is given no category. The new role is expected to land in the one shown here, which
    // is why this comes before the dialog opens.
    world.scope.notifier(currentBoardProvider).show(category);
    const std::vector<Role> before = world.flows->roles();
    // Two roles guarantee one besides the chief. Once a third is appended, that one cannot already
    // be last, so its move to the end can be seen.
    ASSERT_GE(before.size(), 2u);

    Window window;
    // Forgets earlier requests, so that the count of one below belongs to this save alone.
    world.sent->clear();
    auto added = board.openers()->editRole(&window.widget, std::nullopt);
    window.name("Data Analyst");
    window.find<QLineEdit>("description")->setText("Reads the numbers");
    window.save();
    ASSERT_EQ(failureText(added), "");
    ASSERT_EQ(world.sent->named("roles:save").size(), 1u);
    // The id is the category's id, a hyphen, then the name in lower case with its space turned
    // into a hyphen: "Data Analyst" in a category "home" would give "home-data-analyst".
    const std::string id = category + "-data-analyst";
    std::vector<std::string> expected = idsOf(before);
    expected.push_back(id);
    ASSERT_TRUE(world.waitFor([&] { return idsOf(world.flows->roles()) == expected; }));
    const Role saved = world.flows->roles().back();
    EXPECT_EQ(saved.name, "Data Analyst");
    EXPECT_EQ(saved.categoryId, category);
    EXPECT_EQ(saved.description, "Reads the numbers");
    // Neither column was chosen in the dialog: a new role starts at the first column of the
    // current board and is done at the last.
    EXPECT_EQ(saved.start, world.flows->columns().front().id);
    EXPECT_EQ(saved.done, world.flows->columns().back().id);

    // The first role that is not the chief's, edited: same id, now last.
    const auto first = std::find_if(before.begin(), before.end(), [](const Role& r) { return r.id != "chief-of-staff"; });
    ASSERT_NE(first, before.end());
    // The role comes from the copy taken before the add, so the iterator stays good while the live
    // list changes.
    auto edited = board.openers()->editRole(&window.widget, *first);
    EXPECT_EQ(window.frame()->titleLabel()->text(), QString::fromStdString("Edit " + first->name));
    window.find<GrowingText>("brief")->setPlainText("You look twice.");
    window.save();
    ASSERT_EQ(failureText(edited), "");
    // Mirrors the expected move: with a chief, b and the new role in that order, editing b gives
    // chief, new role, b.
    std::erase(expected, first->id);
    expected.push_back(first->id);
    ASSERT_TRUE(world.waitFor([&] { return idsOf(world.flows->roles()) == expected; }));
    EXPECT_EQ(world.flows->roles().back().brief, "You look twice.");

    // Closing writes nothing.
    world.sent->clear();
    auto closed = board.openers()->editRole(&window.widget, std::nullopt);
    window.button("Close")->click();
    // Closing counts as an ordinary end of the dialog, not as a failure, so the text is empty here
    // too.
    ASSERT_EQ(failureText(closed), "");
    EXPECT_TRUE(world.sent->named("roles:save").empty());

    board.restart();
    // The order must survive the restart as well, which shows that the engine keeps the edited
    // role's new place and not just the running app.
    EXPECT_EQ(idsOf(board.world->flows->roles()), expected);
}

TEST(ListOpenersOnAnEngine, ASkillListAnsweredByTheDialogIsTheBoardsSkillList) {
    Board board;
    auto& world = *board.world;
    Window window;
    auto added = board.openers()->editSkill(&window.widget, std::nullopt);
    window.name("Write requirements");
    // The words are split at commas, trimmed, and dropped when blank, so this text gives two
    // entries, "file a task" and "Requirements". Inner spaces and capitals stay.
    window.find<QLineEdit>("when")->setText(" file a task , ,Requirements ");
    window.find<GrowingText>("body")->setPlainText("Write the four headings.");
    window.save();
    ASSERT_EQ(failureText(added), "");
    ASSERT_TRUE(world.waitFor([&] { return world.flows->skills().size() == 1; }));
    const Skill first = world.flows->skills().front();
    EXPECT_EQ(first, (Skill{.id = "write-requirements",
                            .name = "Write requirements",
                            .when = {"file a task", "Requirements"},
                            .body = "Write the four headings."}));

    auto second = board.openers()->editSkill(&window.widget, std::nullopt);
    // Differs from the first skill's name only in its capital, so the clash check has to ignore
    // case.
    window.name("write requirements");
    window.find<GrowingText>("body")->setPlainText("Again.");
    window.save();
    EXPECT_EQ(window.frame()->errorLabel()->text(), "There is already a skill with that name.");
    // The refused dialog is still open with its body filled in. A free name is enough for the same
    // pending call to finish.
    window.name("Review");
    window.save();
    ASSERT_EQ(failureText(second), "");
    ASSERT_TRUE(world.waitFor([&] { return world.flows->skills().size() == 2; }));

    auto edited = board.openers()->editSkill(&window.widget, first);
    window.name("Requirements");
    window.save();
    ASSERT_EQ(failureText(edited), "");
    ASSERT_TRUE(world.waitFor([&] { return world.flows->skills().front().name == "Requirements"; }));
    // An edited skill keeps its place and the id made from its first name, unlike an edited role,
    // which moves to the end.
    EXPECT_EQ(idsOf(world.flows->skills()), (std::vector<std::string>{"write-requirements", "review"}));
}

TEST(ListOpenersOnAnEngine, AColumnListIsSavedAsTheBoardOfItsCategoryAndCountsItsTasks) {
    Board board;
    auto& world = *board.world;
    const auto categories = world.flows->categories();
    ASSERT_GE(categories.size(), 2u);
    // The second category is used on purpose: a save that fell back to the first one would show up
    // in the comparison with otherBoard.
    const std::string category = categories[1].id;
    const auto otherBoard = board.boardOf(categories[0].id);

    Window window;
    auto added = board.openers()->editColumn(&window.widget, std::nullopt, category);
    window.name("Blocked");
    window.save();
    ASSERT_EQ(failureText(added), "");
    ASSERT_TRUE(world.waitFor([&] {
        const auto columns = board.boardOf(category);
        return !columns.empty() && columns.back().name == "Blocked";
    }));
    const Column blocked = board.boardOf(category).back();
    EXPECT_EQ(blocked.tone, ColumnTone::progress);
    EXPECT_EQ(blocked.categoryId, category);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the id is left open.
    EXPECT_EQ(blocked.id.rfind("column-", 0), 0u);
    EXPECT_EQ(board.boardOf(categories[0].id), otherBoard);

    // A task of that category in the column, and one of another category: only the first counts.
    for (const auto& [id, in] : std::vector<std::pair<std::string, std::string>>{{"t401", category},
                                                                                  {"t402", categories[0].id}}) {
        // "t401" becomes "TASK-401". The second task names the same column but the first category,
        // so a count by column alone would give 2 instead of 1.
        Task task;
        task.id = id;
        task.number = "TASK-" + id.substr(1);
        task.title = "Wait";
        task.categoryId = in;
        task.columnId = blocked.id;
        task.recurrence = defaultRecurrence();
        // Written straight through the API, since no opener is under test here. The answer is
        // dropped because only a failure matters.
        ASSERT_EQ(failureText(world.api()->tasks().create(storedTask(task)).then([](Json) {})), "");
    }
    // Both tasks must have arrived before the dialog opens. Otherwise a count of 1 could merely
    // mean that the second was not there yet.
    ASSERT_TRUE(world.waitFor([&] { return world.flows->tasks().size() == 2; }));
    auto renamed = board.openers()->editColumn(&window.widget, blocked, category);
    auto* hint = window.find<QLabel>("fieldHint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "1 task(s) are in this column. Deleting it from the list moves them to the first column rather "
                            "than taking them with it.");
    window.name("Stuck");
    window.save();
    ASSERT_EQ(failureText(renamed), "");
    ASSERT_TRUE(world.waitFor([&] { return board.boardOf(category).back().name == "Stuck"; }));
    // The id outlives the rename, so tasks that point at the column by id still find it.
    EXPECT_EQ(board.boardOf(category).back().id, blocked.id);
}

TEST(ListOpenersOnAnEngine, ANewCategoryGetsItsSlugIdAndABoardOfItsOwn) {
    Board board;
    auto& world = *board.world;
    const auto before = world.flows->categories();
    Window window;
    world.sent->clear();
    auto added = board.openers()->editCategory(&window.widget, std::nullopt);
    window.name("Kids' Stuff");
    window.save();
    ASSERT_EQ(failureText(added), "");
    const auto requests = world.sent->named("");
    // Collects just the saves, in the order they were sent, so other requests in between do not
    // disturb the check. The category list has to go out before the board that belongs to it.
    std::vector<std::string> saves;
    for (const auto& request : requests)
        if (request.op.find(":save") != std::string::npos) saves.push_back(request.op);
    EXPECT_EQ(saves, (std::vector<std::string>{"categories:save", "board:save"}));
    ASSERT_TRUE(world.waitFor([&] { return world.flows->categories().size() == before.size() + 1; }));
    // The apostrophe is dropped and the space becomes a hyphen, while the name itself is kept as
    // typed.
    EXPECT_EQ(world.flows->categories().back(), (Category{"kids-stuff", "Kids' Stuff"}));
    ASSERT_TRUE(world.waitFor([&] { return board.boardOf("kids-stuff").front().categoryId == "kids-stuff"; }));

    // Editing shows what the category holds.
    auto edited = board.openers()->editCategory(&window.widget, world.flows->categories().back());
    ASSERT_TRUE(window.find<QLabel>("fieldHint"));
    EXPECT_EQ(window.find<QLabel>("fieldHint")->text(), QString::fromStdString(world.flows->holdsFor("kids-stuff")));
    window.name("Kids");
    window.save();
    ASSERT_EQ(failureText(edited), "");
    ASSERT_TRUE(world.waitFor([&] { return world.flows->categories().back().name == "Kids"; }));
    // The id is not made again from the new name, which keeps the columns filed under it attached.
    EXPECT_EQ(world.flows->categories().back().id, "kids-stuff");
}

TEST(ListOpenersOnAnEngine, ARandomRunOfCategoryAndColumnEditsReadsBackTheSameAfterARestart) {
    Board board;
    // A fixed seed repeats the same run every time. One more or one fewer draw anywhere shifts all
    // later choices, and with them which kinds of edit occur.
    std::mt19937 random(88);
    std::vector<Category> categories = board.world->flows->categories();
    std::map<std::string, std::vector<Column>> boards;
    for (const auto& category : categories) boards[category.id] = board.boardOf(category.id);
    int named = 0;
    // The running number makes each name unique, as in "Garden 1" and "Garden 2", so a clash
    // happens only where a step asks for one. The stems bring in apostrophes, non-ASCII letters,
    // outer spaces and an ampersand.
    auto newName = [&named, &random] {
        static const char* const stems[] = {"Kids' Stuff", "Garden", "Ünïcode ✓", "  Spaced  ", "R&D"};
        return QString::fromUtf8(stems[random() % std::size(stems)]) + QStringLiteral(" %1").arg(++named);
    };
    // What the board makes of the category list (a new category's board, copied) is read back.
    auto refreshBoards = [&] {
        // Reads by the ids in the local category list, so that list has to be brought up to date
        // first.
        boards.clear();
        for (const auto& category : categories) boards[category.id] = board.boardOf(category.id);
    };
    // Compares the state with the local model, order included. It goes through board.world each
    // time, so it also holds after a restart.
    auto matches = [&] {
        if (board.world->flows->categories() != categories) return false;
        for (const auto& [id, columns] : boards)
            if (board.boardOf(id) != columns) return false;
        return true;
    };
    std::map<unsigned, int> ran;
    for (int step = 0; step < 24; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Halfway, after steps 0 to 11, the engine restarts, so the later edits build on what was
        // read back from storage.
        if (step == 12) {
            board.restart();
            ASSERT_TRUE(matches());
        }
        auto& world = *board.world;
        // A copy, because adding or deleting a category changes the list it was drawn from.
        const Category category = categories[random() % categories.size()];
        // A reference into the map, so column edits update the model directly. Erasing the entry
        // or refreshing the boards ends its life, and the category cases that do so must not touch
        // it afterwards.
        std::vector<Column>& columns = boards[category.id];
        Window window;
        const unsigned kind = random() % 7;
        ++ran[kind];
        switch (kind) {
        case 0: {  // add a category
            auto done = board.openers()->editCategory(&window.widget, std::nullopt);
            const QString name = newName();
            window.name(name);
            window.save();
            ASSERT_EQ(failureText(done), "");
            ASSERT_TRUE(world.waitFor([&] { return world.flows->categories().size() == categories.size() + 1; }));
            // The opener makes the new id, so the model takes the list over from the state once it
            // has grown by one.
            categories = world.flows->categories();
            EXPECT_EQ(categories.back().name, trimmedText(name).toStdString());
            // Its board is a copy of the first category's, as the board makes it.
            ASSERT_TRUE(world.waitFor([&] { return !board.boardOf(categories.back().id).empty() &&
                                                   board.boardOf(categories.back().id).front().categoryId ==
                                                       categories.back().id; }));
            refreshBoards();
            break;
        }
        case 1: {  // rename a category, or be refused another's name
            auto done = board.openers()->editCategory(&window.widget, category);
            // With a single category there is no other name to clash with, and the short circuit
            // then skips the draw too.
            const bool clash = categories.size() > 1 && random() % 3 == 0;
            if (clash) {
                const auto& other = categories[0].id == category.id ? categories[1] : categories[0];
                // Upper case makes the text differ from the stored name while it still counts as
                // the same name.
                window.name(QString::fromStdString(other.name).toUpper());
                window.save();
                EXPECT_EQ(window.frame()->errorLabel()->text(), "There is already a category with that name.");
                // The refusal left the dialog open, so it has to be closed for the call to finish.
                // The model stays as it was, and the check after the switch proves that nothing
                // was written.
                window.button("Close")->click();
                ASSERT_EQ(failureText(done), "");
                break;
            }
            const QString name = newName();
            window.name(name);
            window.save();
            ASSERT_EQ(failureText(done), "");
            for (auto& item : categories)
                if (item.id == category.id) item.name = trimmedText(name).toStdString();
            break;
        }
        case 2: {  // delete a category, as the settings list does
            // One category must remain, since every step picks one by a remainder of the list's
            // size.
            if (categories.size() < 2) break;
            std::erase(categories, category);
            boards.erase(category.id);
            ASSERT_EQ(failureText(world.flows->saveCategories(categories)), "");
            // Waits for the category's columns to go as well as its entry, so that the refresh
            // below does not read a half-finished deletion.
            ASSERT_TRUE(world.waitFor([&] {
                const auto all = world.flows->allColumns();
                return world.flows->categories() == categories &&
                       std::none_of(all.begin(), all.end(), [&](const Column& c) { return c.categoryId == category.id; });
            }));
            refreshBoards();
            break;
        }
        case 3:
        case 4: {  // add a column
            auto done = board.openers()->editColumn(&window.widget, std::nullopt, category.id);
            const QString name = newName();
            window.name(name);
            window.save();
            ASSERT_EQ(failureText(done), "");
            ASSERT_TRUE(world.waitFor([&] { return board.boardOf(category.id).size() == columns.size() + 1; }));
            // The column is taken from the state because its id is made on saving; only its name
            // can be foretold.
            const Column made = board.boardOf(category.id).back();
            EXPECT_EQ(made.name, trimmedText(name).toStdString());
            columns.push_back(made);
            break;
        }
        case 5: {  // rename a column
            const Column column = columns[random() % columns.size()];
            auto done = board.openers()->editColumn(&window.widget, column, category.id);
            const QString name = newName();
            window.name(name);
            window.save();
            ASSERT_EQ(failureText(done), "");
            for (auto& item : columns)
                if (item.id == column.id) item.name = trimmedText(name).toStdString();
            break;
        }
        case 6: {  // delete a column, as the settings list does
            // Keeps at least one column on each board, which the rename case relies on when it
            // draws one.
            if (columns.size() < 2) break;
            columns.erase(columns.begin() + static_cast<long>(random() % columns.size()));
            ASSERT_EQ(failureText(world.flows->saveColumns(columns, category.id)), "");
            break;
        }
        }
        // Checked after every step, skipped and refused ones included, so a difference is caught
        // at the step that caused it and the next edit starts from a settled state.
        ASSERT_TRUE(world.waitFor(matches));
    }
    // The seed gives every kind of edit at least once.
    EXPECT_EQ(ran.size(), 7u);
    board.restart();
    EXPECT_EQ(board.world->flows->categories(), categories);
    for (const auto& [id, columns] : boards) EXPECT_EQ(board.boardOf(id), columns) << id;
}

TEST(ListOpeners, AWriteTheBoardRefusesIsToldInTheChat) {
    velka::testing::StateOverFakeBoard world;
    // Loading succeeds with an empty list, so that the save is the one skills request that fails.
    world.board->answerWith("skills:load", Json::array());
    velka::testing::FakeAnswer refused;
    refused.kind = velka::testing::FakeAnswer::Kind::failure;
    refused.failure = "Exception: the skills file cannot be written";
    world.board->answer("skills:save", refused);
    auto keptSkills = world.scope.keep(skillsProvider);
    ASSERT_TRUE(world.waitFor([&] { return world.scope.read(skillsProvider).hasValue(); }));
    auto keptChat = world.scope.keep(chatProvider);
    // A chat that loads after the line would replace it.
    ASSERT_TRUE(world.waitFor([&] { return world.scope.read(chatProvider).loaded; }));
    Window window;
    auto done = world.scope.read(openersProvider)->editSkill(&window.widget, std::nullopt);
    window.name("Review");
    window.find<GrowingText>("body")->setPlainText("Look twice.");
    window.save();
    // The failure reaches the caller too; telling it in the chat does not swallow it.
    EXPECT_NE(failureText(done), "");
    // The chat shows the reason without its "Exception: " prefix and with a capital first letter,
    // as a system message.
    EXPECT_TRUE(world.waitFor([&] {
        for (const auto& message : world.scope.read(chatProvider).messages)
            if (message.authorType == MessageAuthorType::system && message.text == "The skills file cannot be written") return true;
        return false;
    }));
}

}  // namespace list_openers_engine_test
