// The list dialogs and the settings list's deletes and drags against a real engine while another
// window changes the same lists: velka-server holds the board, a second client (the engine
// tests' Python board client) writes between this window's read and its write (while a dialog
// or a delete's question stands open), and the board keeps both changes. A random run of both
// windows' changes keeps every change either side was answered, after an engine restart too.
#include "openers/settings_actions.hpp"
#include "openers/openers.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "base/text.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/growing_text.hpp"
#include "model/categories.hpp"
#include "model/columns.hpp"
#include "model/normalize.hpp"
#include "model/roles.hpp"
#include "model/slugs.hpp"
#include "state/chat_state.hpp"

#include "another_client.hpp"
#include "openers_on_engine.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace list_changes_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::askAsAnotherClient;
using velka::testing::failureText;
using velka::testing::OpenerWindow;
using velka::testing::OpenersBoard;
using velka::testing::outcomeOf;

// The openers whose delete question stands open while `whileAsked` runs: what another window
// does while the person reads the question.
class AskingOpeners final : public Openers {
public:
    using Openers::Openers;
    // Runs at most once, then is empty again. The random run reads that emptiness as proof that
    // the question was really asked.
    std::function<void()> whileAsked;
    // Answers yes at once, whatever it is asked about, so a delete that leaves its item in place
    // did so after the person agreed.
    QFuture<bool> confirmDelete(QWidget*, std::optional<std::string>, std::string) override {
        // The hook is emptied before it is called, so a question asked while it runs would not run
        // it a second time.
        if (auto meanwhile = std::exchange(whileAsked, nullptr)) meanwhile();
        return QtFuture::makeReadyFuture(true);
    }
};

// One window over the board, with a dialog's card on top. The tests reach its fields by object
// name and press its real Save button, so a save goes the way a person's would.
struct Window : OpenerWindow {
    // Looks the card up anew at each call. A top card that is not a DialogFrame casts to null,
    // which the tests check after opening.
    DialogFrame* frame() {
        return topDialog([](QWidget* card) { return qobject_cast<DialogFrame*>(card); });
    }
    template <typename W>
    W* find(const char* name) {
        // With no dialog open this gives null instead of failing, so the caller has to check
        // before it uses the field.
        auto* card = frame();
        return card ? card->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    // Types the name as a whole and saves.
    void nameAndSave(const std::string& name) {
        // The assertion leaves this method alone: a caller goes on after it, and the missing save
        // then shows in its own checks.
        auto* field = find<QLineEdit>("name");
        ASSERT_TRUE(field);
        // QLineEdit does not emit textEdited when its text is set from code, so the signal is sent
        // by hand for whatever in the dialog listens for typing.
        field->setText(QString::fromStdString(name));
        Q_EMIT field->textEdited(field->text());
        // Save is found by its label. The first match is clicked and ends the method, so the
        // failure below is reached when no button carries that label.
        for (auto* button : frame()->findChildren<QPushButton*>())
            if (button->text() == "Save") return button->click();
        FAIL() << "no Save";
    }
};

// The order of the list is kept, since the whole-list writes carry order as well as content.
Json listJsonOf(const auto& list) {
    Json out = Json::array();
    for (const auto& item : list) out.push_back(item.toJson());
    return out;
}

// Gives a copy of the first item with the id. The tests pass such copies to the dialogs, so a
// dialog holds the item as it was before the other window's write.
template <typename T>
std::optional<T> byId(const std::vector<T>& list, const std::string& id) {
    for (const auto& item : list)
        if (item.id == id) return item;
    return std::nullopt;
}

// Works on its own copy, and an id that is not in the list leaves it as it was. The random run
// counts on that when both windows remove the same item in one step.
template <typename T>
std::vector<T> without(std::vector<T> list, const std::string& id) {
    std::erase_if(list, [&id](const T& item) { return item.id == id; });
    return list;
}

// Changes the name where the item stands and leaves its id and place alone. An unknown id changes
// nothing.
template <typename T>
std::vector<T> renamed(std::vector<T> list, const std::string& id, const std::string& name) {
    for (auto& item : list)
        if (item.id == id) item.name = name;
    return list;
}

// The board on an engine, seeded with the categories Work, Personal and Garden (each with a
// board of its own), the chief's role and Developer, Writer and Cook, and the skill Triage; the
// openers ask their questions through `AskingOpeners`.
struct Board : OpenersBoard {
    // Shared with the provider override in `prepare`, so setting `whileAsked` here reaches the
    // openers that the scope hands out.
    std::shared_ptr<AskingOpeners> asking;
    std::shared_ptr<SettingsActions> settings;
    // Keeps the chat provider alive between reads, so the system lines told during a test are
    // still there when `told` looks for them.
    Subscription keptChat;
    // The view the settings dialog stands over.
    QWidget view;

    // GoogleTest's fatal assertions need a function that returns void, so the constructor uses
    // EXPECT: a seed that fails is reported, and the test body still runs.
    Board() {
        prepare();
        auto& flows = *world->flows;
        // Categories go in first, because the roles saved next name them by id.
        EXPECT_EQ(failureText(flows.saveCategories(
                      {{.id = "work", .name = "Work"}, {.id = "personal", .name = "Personal"}, {.id = "garden", .name = "Garden"}})),
                  "");
        // The chief's role comes first and is saved along with the others, since a save carries
        // the whole list. The tests expect it at the head of the roles each time.
        EXPECT_EQ(failureText(flows.saveRoles({builtInRoles().front(),
                                                Role{"work-developer", "Developer", "work", "", "", "todo", "review"},
                                                Role{"work-writer", "Writer", "work", "", "", "todo", "done"},
                                                Role{"personal-cook", "Cook", "personal", "", "", "backlog", "done"}})),
                  "");
        EXPECT_EQ(failureText(flows.saveSkills({{.id = "triage", .name = "Triage", .description = "Sorts", .body = "Sort it."}})), "");
        // The saves are answered before this window's own lists need show them. The last condition
        // waits until Garden's columns carry its own id, so that its board is a separate one
        // before a test opens or deletes anything.
        EXPECT_TRUE(world->waitFor([&] {
            return flows.categories().size() == 3 && flows.roles().size() == 4 && flows.skills().size() == 1 &&
                   columnsIn(flows.allColumns(), "garden", flows.categories()).front().categoryId == "garden";
        }));
    }
    // Everything here hangs on `world->scope`, so it is done once for the first engine and again
    // after each restart.
    void prepare() {
        asking = std::make_shared<AskingOpeners>(world->scope);
        // The override goes in before the settings actions are read below, so that the openers
        // they work with are the ones whose question runs `whileAsked`.
        world->scope.overrideWith(openersProvider, Provider<std::shared_ptr<Openers>>::with(
                                                       [openers = asking](Ref&) -> std::shared_ptr<Openers> { return openers; }));
        settings = world->scope.read(settingsActionsProvider);
        // Lines told before the chat loads would be replaced by it.
        keptChat = world->scope.keep(chatProvider);
        EXPECT_TRUE(world->waitFor([&] { return world->scope.read(chatProvider).loaded; }));
    }
    void restartEngine() {
        // Lets go of the old chat subscription before the restart; `prepare` takes a new one. If
        // the restart fails, the method ends without preparing, and the caller's next checks run
        // against that state.
        keptChat = {};
        ASSERT_TRUE(restart());
        prepare();
    }

    // Another window's requests, each answered before this returns.
    void elsewhere(Json requests) { ASSERT_TRUE(askAsAnotherClient(engine.port(), requests)); }

    // The lists as the board holds them now, read afresh.
    std::vector<Role> roles() { return valueOf(world->api()->roles().load()); }
    // These readers ask the API and not this window's flows, so a check on them does not depend on
    // whether this window has caught up. Each call is a new load.
    std::vector<Skill> skills() { return valueOf(world->api()->skills().load()); }
    std::vector<Category> categories() { return valueOf(world->api()->categories().load()); }
    std::vector<Column> columns() { return valueOf(world->api()->board().load()); }
    // Column ids repeat between boards (`backlog` is used in both Work and Garden), so the full
    // list has to be narrowed to one category before an id is looked up.
    std::vector<Column> boardOf(const std::string& category) { return columnsIn(columns(), category, categories()); }
    // The task and bot loads are given the categories and roles, so each call reads those two
    // lists first.
    std::vector<Task> tasks() { return valueOf(world->api()->tasks().load(BoardLists::of(categories(), roles()), {})); }
    std::vector<Bot> bots() { return valueOf(world->api()->bots().load(BoardLists::of(categories(), roles()))); }

    // The chat's system lines so far.
    std::vector<std::string> told() {
        // Only system messages count, so a line typed by a person or sent by a bot cannot satisfy
        // `tells`.
        std::vector<std::string> lines;
        for (const auto& message : world->scope.read(chatProvider).messages)
            if (message.authorType == MessageAuthorType::system) lines.push_back(message.text);
        return lines;
    }
    // Waits for the line, because it can reach the chat after the action that caused it has
    // finished. The text must match exactly and may stand anywhere among the lines.
    bool tells(const std::string& line) {
        return world->waitFor([&] {
            const auto lines = told();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }

    // The whole-list writes another window makes.
    Json saveColumns(const std::vector<Column>& columns) { return Json::array({"board:save", Json::array({listJsonOf(columns)})}); }
    // A request is a pair of the event's name and an array of its arguments. The list is one
    // argument, hence the second array around it; `elsewhere` takes an array of such requests,
    // hence a third at the call.
    Json saveCategories(const std::vector<Category>& list) {
        return Json::array({"categories:save", Json::array({listJsonOf(list)})});
    }
    Json saveRoles(const std::vector<Role>& list) { return Json::array({"roles:save", Json::array({listJsonOf(list)})}); }
    Json saveSkills(const std::vector<Skill>& list) { return Json::array({"skills:save", Json::array({listJsonOf(list)})}); }
    // The full column list with one category's board as given.
    Json saveBoard(const std::string& category, const std::vector<Column>& board) {
        // The other categories' columns are read from the board when the request is built, so the
        // write changes one board and sends the rest back as they stand.
        return saveColumns(replaceBoard(columns(), category, board));
    }

private:
    // Turns a failed load into a reported failure and an empty value, so the test goes on and its
    // next comparison fails as well instead of reading an absent value.
    template <typename T>
    T valueOf(QFuture<T> future) {
        auto outcome = outcomeOf(std::move(future));
        EXPECT_TRUE(outcome.value) << outcome.failure;
        return outcome.value.value_or(T{});
    }
};

Column columnNamed(const std::string& id, const std::string& name, const std::string& category) {
    return Column{.id = id, .name = name, .tone = ColumnTone::progress, .categoryId = category};
}

// Keeps the order, so comparing names also checks where an item was put.
std::vector<std::string> namesOf(const auto& list) {
    std::vector<std::string> names;
    for (const auto& item : list) names.push_back(item.name);
    return names;
}

// ---- a dialog's one change, onto the list another window changed meanwhile ----

TEST(ListChangesOnAnEngine, ADialogsChangeKeepsWhatAnotherWindowChangedWhileItWasOpen) {
    // `open` starts the dialog on what the board holds then. `meanwhile` builds the other window's
    // request and is called once the dialog stands open. `typed` is the name saved in the dialog,
    // and `holds` checks the merged list.
    struct Case {
        std::string what;
        std::function<QFuture<void>(Board&, Window&)> open;
        std::function<Json(Board&)> meanwhile;
        std::string typed;
        std::function<void(Board&)> holds;
    };
    // The cases share one board and run in this order, each starting from what the last one left.
    // The second, for example, expects the names Ready and Elsewhere from the first, so moving or
    // dropping a case changes the lists expected after it.
    const std::vector<Case> cases = {
        {"renaming Start while a column is added",
         [](Board& b, Window& w) { return b.openers()->editColumn(&w.widget, byId(b.boardOf("work"), "todo"), "work"); },
         [](Board& b) {
             auto board = b.boardOf("work");
             board.push_back(columnNamed("elsewhere", "Elsewhere", "work"));
             return b.saveBoard("work", board);
         },
         "Ready",
         [](Board& b) {
             EXPECT_EQ(namesOf(b.boardOf("work")),
                       (std::vector<std::string>{"Draft", "Ready", "In progress", "Test", "Done", "Elsewhere"}));
         }},
        {"adding a column while one is renamed",
         [](Board& b, Window& w) { return b.openers()->editColumn(&w.widget, std::nullopt, "work"); },
         [](Board& b) { return b.saveBoard("work", renamed(b.boardOf("work"), "backlog", "Ideas")); },
         "Blocked",
         [](Board& b) {
             // Blocked was added to a list that already held Elsewhere, and comes after it. Ideas
             // is the other window's new name for `backlog`, the first column.
             EXPECT_EQ(namesOf(b.boardOf("work")),
                       (std::vector<std::string>{"Ideas", "Ready", "In progress", "Test", "Done", "Elsewhere", "Blocked"}));
         }},
        {"renaming a category while one is added",
         [](Board& b, Window& w) { return b.openers()->editCategory(&w.widget, byId(b.categories(), "personal")); },
         [](Board& b) {
             auto list = b.categories();
             list.push_back({.id = "travel", .name = "Travel"});
             return b.saveCategories(list);
         },
         "Home",
         [](Board& b) { EXPECT_EQ(namesOf(b.categories()), (std::vector<std::string>{"Work", "Home", "Garden", "Travel"})); }},
        {"adding a category while one is renamed",
         [](Board& b, Window& w) { return b.openers()->editCategory(&w.widget, std::nullopt); },
         [](Board& b) { return b.saveCategories(renamed(b.categories(), "work", "Job")); },
         "Kids",
         [](Board& b) {
             EXPECT_EQ(namesOf(b.categories()), (std::vector<std::string>{"Job", "Home", "Garden", "Travel", "Kids"}));
             // A new category takes its id from the typed name: Kids becomes `kids`.
             EXPECT_EQ(b.categories().back().id, "kids");
         }},
        {"editing a role while one is added",
         [](Board& b, Window& w) { return b.openers()->editRole(&w.widget, byId(b.roles(), "work-writer")); },
         [](Board& b) {
             auto list = b.roles();
             list.push_back(Role{"work-scout", "Scout", "work", "Looks ahead", "", "todo", "done"});
             return b.saveRoles(list);
         },
         "Editor",
         [](Board& b) {
             // The edited role goes last, as the role opener puts it.
             EXPECT_EQ(namesOf(b.roles()), (std::vector<std::string>{"Chief of Staff", "Developer", "Cook", "Scout", "Editor"}));
         }},
        {"adding a role while one is renamed",
         [](Board& b, Window& w) { return b.openers()->editRole(&w.widget, std::nullopt); },
         [](Board& b) { return b.saveRoles(renamed(b.roles(), "personal-cook", "Chef")); },
         "Analyst",
         [](Board& b) {
             EXPECT_EQ(namesOf(b.roles()),
                       (std::vector<std::string>{"Chief of Staff", "Developer", "Chef", "Scout", "Editor", "Analyst"}));
         }},
        {"adding a role whose id another window took meanwhile",
         [](Board& b, Window& w) { return b.openers()->editRole(&w.widget, std::nullopt); },
         [](Board& b) {
             auto list = b.roles();
             list.push_back(Role{"work-planner", "Planner", "work", "Plans ahead", "", "todo", "done"});
             return b.saveRoles(list);
         },
         "Planner",
         [](Board& b) {
             // Six roles were left by the case before. The other window's Planner makes seven and
             // this window's makes eight, so they stand at places 6 and 7.
             const auto roles = b.roles();
             ASSERT_EQ(roles.size(), 8u);
             EXPECT_EQ(roles[6], (Role{"work-planner", "Planner", "work", "Plans ahead", "", "todo", "done"}));
             // `work-planner` was free when the dialog opened and taken by the time it saved. The
             // second Planner gets the suffix `-2`, so the id has to be settled against the list
             // as it is at the save.
             EXPECT_EQ(roles[7].id, "work-planner-2");
         }},
        {"adding a skill while one is renamed",
         [](Board& b, Window& w) {
             auto done = b.openers()->editSkill(&w.widget, std::nullopt);
             // `nameAndSave` fills in the name alone, so the body is typed here, as soon as the
             // dialog is open.
             w.find<GrowingText>("body")->setPlainText("Look twice.");
             return done;
         },
         [](Board& b) { return b.saveSkills(renamed(b.skills(), "triage", "Sorting")); },
         "Review",
         [](Board& b) { EXPECT_EQ(namesOf(b.skills()), (std::vector<std::string>{"Sorting", "Review"})); }},
        {"renaming a skill while one is added",
         [](Board& b, Window& w) { return b.openers()->editSkill(&w.widget, byId(b.skills(), "review")); },
         [](Board& b) {
             auto list = b.skills();
             list.push_back({.id = "filing", .name = "Filing", .body = "File it."});
             return b.saveSkills(list);
         },
         "Check",
         [](Board& b) { EXPECT_EQ(namesOf(b.skills()), (std::vector<std::string>{"Sorting", "Check", "Filing"})); }},
    };
    Board board;
    // Each case gets a window of its own, so a dialog left over from one case cannot be the top
    // card of the next.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Window window;
        // The item given to the dialog is read in this call, before the other window writes. From
        // here on the dialog's copy is out of date.
        auto done = each.open(board, window);
        ASSERT_TRUE(window.frame());
        // `meanwhile` reads the board now, so the other window writes from a current list. Its
        // write is answered before the dialog saves, which fixes the order of the two.
        board.elsewhere(Json::array({each.meanwhile(board)}));
        window.nameAndSave(each.typed);
        // An empty failure text means that the save went through.
        ASSERT_EQ(failureText(done), "");
        each.holds(board);
    }
    // Both windows' changes are what the board keeps.
    board.restartEngine();
    EXPECT_EQ(namesOf(board.categories()), (std::vector<std::string>{"Job", "Home", "Garden", "Travel", "Kids"}));
    // The engine lists skills by their folders after a restart.
    EXPECT_EQ(namesOf(board.skills()), (std::vector<std::string>{"Filing", "Check", "Sorting"}));
}

TEST(ListChangesOnAnEngine, AnItemAnotherWindowRemovedWhileItsDialogWasOpenIsNotBroughtBack) {
    Board board;
    // Here the dialog's save has to fail. `told` is the exact message expected, and `gone` checks
    // that the save neither restored the removed item nor added one under the new name.
    struct Case {
        std::string what;
        std::function<QFuture<void>(Board&, Window&)> open;
        std::function<Json(Board&)> meanwhile;
        std::string told;
        std::function<bool(Board&)> gone;
    };
    // Each case works on a list of its own kind, so they can share one board without changing what
    // the others expect.
    const std::vector<Case> cases = {
        {"a category", [](Board& b, Window& w) { return b.openers()->editCategory(&w.widget, byId(b.categories(), "garden")); },
         [](Board& b) { return b.saveCategories(without(b.categories(), "garden")); },
         "\"Garden\" is no longer on the board, so the change to it was not saved.",
         [](Board& b) { return !byId(b.categories(), "garden") && !byId(b.categories(), "yard"); }},
        {"a column", [](Board& b, Window& w) { return b.openers()->editColumn(&w.widget, byId(b.boardOf("work"), "review"), "work"); },
         [](Board& b) { return b.saveBoard("work", without(b.boardOf("work"), "review")); },
         "\"Test\" is no longer on the board, so the change to it was not saved.",
         [](Board& b) { return !byId(b.boardOf("work"), "review"); }},
        {"a role", [](Board& b, Window& w) { return b.openers()->editRole(&w.widget, byId(b.roles(), "work-writer")); },
         [](Board& b) { return b.saveRoles(without(b.roles(), "work-writer")); },
         "\"Writer\" is no longer on the board, so the change to it was not saved.",
         [](Board& b) { return !byId(b.roles(), "work-writer"); }},
        {"a skill", [](Board& b, Window& w) { return b.openers()->editSkill(&w.widget, byId(b.skills(), "triage")); },
         [](Board& b) { return b.saveSkills(without(b.skills(), "triage")); },
         "\"Triage\" is no longer on the board, so the change to it was not saved.",
         [](Board& b) { return b.skills().empty(); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Window window;
        auto done = each.open(board, window);
        ASSERT_TRUE(window.frame());
        board.elsewhere(Json::array({each.meanwhile(board)}));
        window.nameAndSave("Yard");
        // The same message must come back as the save's failure and appear as a line in the chat.
        // Both name the item as it was when the dialog opened, not the name typed since.
        EXPECT_EQ(failureText(done), each.told);
        EXPECT_TRUE(board.tells(each.told));
        EXPECT_TRUE(each.gone(board));
    }
}

// ---- the settings list's deletes and drags ----

TEST(ListChangesOnAnEngine, ACategoryGivenWorkWhileItsDeleteQuestionWasOpenIsKept) {
    Board board;
    Task task;
    task.id = "t301";
    task.number = "TASK-301";
    task.title = "Plant the beans";
    task.categoryId = "garden";
    task.columnId = "backlog";
    task.recurrence = defaultRecurrence();
    // Garden is empty when the question is asked; the task is filed while it stands.
    board.asking->whileAsked = [&] { board.elsewhere(Json::array({Json::array({"tasks:create", Json::array({storedTask(task)})})})); };
    auto outcome = outcomeOf(board.settings->deleteForUpdate(&board.view, UpdateKind::categories, "garden", "Garden"));
    // A refused delete is an answer and not an error: the future carries a value, and that value
    // is false.
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_FALSE(*outcome.value);
    EXPECT_TRUE(board.tells("Garden still has 1 task. Move or remove that first."));
    EXPECT_TRUE(byId(board.categories(), "garden"));

    // A role given to a bot while its question stood is kept too.
    Bot ada = chiefBot().copyWith({.id = "ada", .name = "Ada", .role = "Writer", .categoryId = "work", .machineId = "studio",
                                   .startColumnId = "todo", .doneColumnId = "done"});
    // A bot holds its role by name: Ada carries Writer, while the delete is asked for
    // `work-writer`. The refusal depends on matching the one to the other through the roles list.
    board.asking->whileAsked = [&] { board.elsewhere(Json::array({Json::array({"bots:create", Json::array({ada.toJson()})})})); };
    outcome = outcomeOf(board.settings->deleteForUpdate(&board.view, UpdateKind::roles, "work-writer", "Writer"));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_FALSE(*outcome.value);
    EXPECT_TRUE(board.tells("Ada still holds that role. Change or remove it first."));
    EXPECT_TRUE(byId(board.roles(), "work-writer"));

    // An empty category whose others were all taken away while its question stood stays:
    // there has to be somewhere for work to go.
    auto& flows = *board.world->flows;
    // Travel is added through this window's own flows and waited for, so four categories are on
    // show when the delete starts. The refusal can then come only from what happens while the
    // question is open.
    auto withTravel = flows.categories();
    withTravel.push_back({.id = "travel", .name = "Travel"});
    ASSERT_EQ(failureText(flows.saveCategories(withTravel)), "");
    ASSERT_TRUE(board.world->waitFor([&] { return flows.categories().size() == 4; }));
    // A save carries the whole list, so sending Travel alone takes the other three away.
    board.asking->whileAsked = [&] { board.elsewhere(Json::array({board.saveCategories({{.id = "travel", .name = "Travel"}})})); };
    outcome = outcomeOf(board.settings->deleteForUpdate(&board.view, UpdateKind::categories, "travel", "Travel"));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_FALSE(*outcome.value);
    EXPECT_TRUE(board.tells("That is the only category. There has to be somewhere for work to go."));
    EXPECT_EQ(board.categories(), (std::vector<Category>{{.id = "travel", .name = "Travel"}}));
}

TEST(ListChangesOnAnEngine, DeletesAndDragsKeepWhatAnotherWindowChangedMeanwhile) {
    Board board;
    // `id` is the id as the settings list has it: for a column it is the category and the column
    // joined by a slash, as in `work/review`. As in the first test, `meanwhile` is called while
    // the question stands open.
    struct Case {
        std::string what;
        UpdateKind kind;
        std::string id;
        std::function<Json(Board&)> meanwhile;
        std::function<void(Board&)> holds;
    };
    // Every delete here is allowed, and each runs against a different list. What they leave behind
    // (Home for Personal, Ideas for Draft, no Garden, no Test) is what the drags below start from.
    const std::vector<Case> cases = {
        {"a skill deleted while one is added", UpdateKind::skills, "triage",
         [](Board& b) {
             auto list = b.skills();
             list.push_back({.id = "filing", .name = "Filing", .body = "File it."});
             return b.saveSkills(list);
         },
         [](Board& b) { EXPECT_EQ(namesOf(b.skills()), std::vector<std::string>{"Filing"}); }},
        {"a role deleted while one is renamed", UpdateKind::roles, "work-writer",
         [](Board& b) { return b.saveRoles(renamed(b.roles(), "personal-cook", "Chef")); },
         [](Board& b) { EXPECT_EQ(namesOf(b.roles()), (std::vector<std::string>{"Chief of Staff", "Developer", "Chef"})); }},
        {"a column deleted while one is renamed", UpdateKind::board, "work/review",
         [](Board& b) { return b.saveBoard("work", renamed(b.boardOf("work"), "backlog", "Ideas")); },
         [](Board& b) { EXPECT_EQ(namesOf(b.boardOf("work")), (std::vector<std::string>{"Ideas", "Start", "In progress", "Done"})); }},
        {"a category deleted while one is renamed", UpdateKind::categories, "garden",
         [](Board& b) { return b.saveCategories(renamed(b.categories(), "personal", "Home")); },
         [](Board& b) { EXPECT_EQ(namesOf(b.categories()), (std::vector<std::string>{"Work", "Home"})); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        board.asking->whileAsked = [&] { board.elsewhere(Json::array({each.meanwhile(board)})); };
        auto outcome = outcomeOf(board.settings->deleteForUpdate(&board.view, each.kind, each.id, "It"));
        ASSERT_TRUE(outcome.value) << outcome.failure;
        // True means that the item was deleted; `holds` then checks that the other window's change
        // outlived it.
        EXPECT_TRUE(*outcome.value);
        each.holds(board);
    }

    // Dragged in a list read before another window renamed an item: the order is applied to
    // the list as the board holds it, and the new name stays.
    auto& flows = *board.world->flows;
    // Waits until this window shows Garden gone, so the list it drags in is behind by the next
    // rename and nothing else.
    ASSERT_TRUE(board.world->waitFor([&] { return flows.categories().size() == 2; }));
    board.elsewhere(Json::array({board.saveCategories(renamed(board.categories(), "work", "Job"))}));
    // Sent without waiting for this window to see the name Job. The drag passes ids alone, so it
    // has no old name to write back: Work, Home becomes Home, Job.
    EXPECT_EQ(failureText(board.settings->reorderForUpdate(UpdateKind::categories, {"personal", "work"})), "");
    EXPECT_EQ(namesOf(board.categories()), (std::vector<std::string>{"Home", "Job"}));

    // The same wait for the columns: this window must show Ideas before the other one renames
    // `done`.
    ASSERT_TRUE(board.world->waitFor(
        [&] { return columnsIn(flows.allColumns(), "work", flows.categories()).front().name == "Ideas"; }));
    board.elsewhere(Json::array({board.saveBoard("work", renamed(board.boardOf("work"), "done", "Shipped"))}));
    // Four ids, since `review` was deleted above. The first two change places, and Shipped must
    // keep its new name at the end.
    EXPECT_EQ(failureText(board.settings->reorderForUpdate(UpdateKind::board,
                                                           {"work/todo", "work/backlog", "work/progress", "work/done"})),
              "");
    EXPECT_EQ(namesOf(board.boardOf("work")), (std::vector<std::string>{"Start", "Ideas", "In progress", "Shipped"}));
}

// ---- a random run of both windows' changes ----

// What the board should hold: every change either window was answered.
struct Expected {
    // The lists are compared whole, so a change of order or of any compared field counts as a
    // difference, not just a missing item.
    std::vector<Role> roles;
    std::vector<Skill> skills;
    std::vector<Category> categories;
    // The board of "work", the category neither window removes.
    std::vector<Column> work;
    // The tasks the other window filed, by id: their categories.
    std::map<std::string, std::string> tasks;
};

// The other window: a random change to one of the lists, written whole from the list as the
// board holds it (which the expected lists are, between two writes).
struct OtherWindow {
    // The board, the expected lists and the generator are shared with the test body by reference.
    // A change made here is therefore already in `expected` when the test works out what its own
    // change should have done.
    Board& board;
    Expected& expected;
    // Both windows draw from this one generator, so an extra draw anywhere changes every later
    // step of the run.
    std::mt19937& random;
    // Names, not ids, because a bot refers to its role by name. This and `botCategories` are
    // filled once before the run, which creates and changes no bots.
    std::set<std::string> heldRoles;
    std::set<std::string> botCategories;
    // Numbers the names and ids. This window's begin with O and the test's own with W, so the two
    // cannot clash.
    int made = 0;
    // What was done so far, in order; the test puts it in the trace of every step, so a failure
    // shows what led to it.
    std::vector<std::string> did;

    // What this window is changing: the other window aims at the same list half of the time,
    // and then at the same item half of the time.
    struct Aim {
        // 0 roles, 1 skills, 2 categories, 3 columns, 4 a task filed into the category.
        int list = 0;
        // Empty when this window is adding something. It then matches no item, and `pick` falls
        // back to a random one.
        std::string id;
    };
    std::optional<Aim> aim;

    // The list must not be empty, as the last draw is taken modulo its size. With an aim, one draw
    // decides whether to look for the aimed item; if that item is not in this list, a second draw
    // picks any.
    template <typename T>
    std::size_t pick(const std::vector<T>& list) {
        if (aim && random() % 2)
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i].id == aim->id) return i;
        return static_cast<std::size_t>(random() % list.size());
    }
    // Makes one change with the aim set, then clears it so that it cannot carry over to a later
    // change.
    void changeAiming(int list, std::string id) {
        aim = Aim{list, std::move(id)};
        change();
        aim.reset();
    }
    // Roles this window may rename or remove: not the chief's and not one a bot holds, since the
    // bot would be left with a role name that no longer exists.
    std::vector<Role> openRoles() const {
        std::vector<Role> out;
        for (const auto& role : expected.roles)
            if (role.id != "chief-of-staff" && !heldRoles.count(role.name)) out.push_back(role);
        return out;
    }
    // The run files tasks and does not remove any or move them between categories, so a category
    // that holds one keeps holding it.
    bool holdsTasks(const std::string& category) const {
        return std::any_of(expected.tasks.begin(), expected.tasks.end(), [&](const auto& task) { return task.second == category; });
    }
    // The categories that hold nothing: no task, role or bot.
    std::vector<Category> emptyCategories() const {
        // Also used by the test to choose a category to delete. `work` is left out even when
        // empty, because the columns followed in `expected.work` are its board. That also means
        // the list of categories cannot run out.
        std::vector<Category> out;
        for (const auto& category : expected.categories) {
            const bool roles = std::any_of(expected.roles.begin(), expected.roles.end(),
                                           [&](const Role& role) { return role.categoryId == category.id; });
            if (category.id != "work" && !holdsTasks(category.id) && !roles && !botCategories.count(category.id))
                out.push_back(category);
        }
        return out;
    }

    // The way out when the drawn change has nothing to work on. Without the aim, the new draw
    // covers all thirteen kinds, and adding an item is possible at any time, so the repeated draws
    // come to an end.
    void changeAnything() {
        aim.reset();
        change();
    }
    // Updates the expected list first and then sends that same list whole. This is right only
    // while `expected` equals what the board holds, which the test checks after every step.
    void change() {
        const std::string name = "O" + std::to_string(++made);
        const std::string id = "o" + std::to_string(made);
        Json request;
        // An aim is followed half of the time; otherwise the change may fall on any list, the
        // aimed one included.
        const bool aimed = aim && random() % 2;
        // Each list has three kinds in a row: add, rename, remove. For list 2 and a draw of 1 this
        // gives 3 * 2 + 1 = 7, a category renamed. List 4 has the single kind 12 and needs no
        // further draw.
        const unsigned which = !aimed ? random() % 13 : aim->list == 4 ? 12u : static_cast<unsigned>(3 * aim->list) + random() % 3;
        switch (which) {
            case 0:
                expected.roles.push_back(Role{"work-" + id, name, "work", "", "", "backlog", "done"});
                request = board.saveRoles(expected.roles);
                did.push_back("role added");
                break;
            case 1: {
                const auto open = openRoles();
                // The nested call makes and sends a complete change of its own, so this one
                // returns and does not reach the write at the end.
                if (open.empty()) return changeAnything();
                expected.roles = renamed(expected.roles, open[pick(open)].id, name);
                request = board.saveRoles(expected.roles);
                did.push_back("role renamed");
                break;
            }
            case 2: {
                const auto open = openRoles();
                if (open.empty()) return changeAnything();
                expected.roles = without(expected.roles, open[pick(open)].id);
                request = board.saveRoles(expected.roles);
                did.push_back("role removed");
                break;
            }
            case 3:
                expected.skills.push_back({.id = id, .name = name, .body = "Do " + name + "."});
                request = board.saveSkills(expected.skills);
                did.push_back("skill added");
                break;
            case 4:
                if (expected.skills.empty()) return changeAnything();
                // The id refers into the very list being replaced. That holds because `renamed`
                // works on a copy and the assignment comes after it has returned.
                expected.skills = renamed(expected.skills, expected.skills[pick(expected.skills)].id, name);
                request = board.saveSkills(expected.skills);
                did.push_back("skill renamed");
                break;
            case 5:
                if (expected.skills.empty()) return changeAnything();
                expected.skills = without(expected.skills, expected.skills[pick(expected.skills)].id);
                request = board.saveSkills(expected.skills);
                did.push_back("skill removed");
                break;
            case 6:
                expected.categories.push_back({.id = id, .name = name});
                request = board.saveCategories(expected.categories);
                did.push_back("category added");
                break;
            case 7:
                expected.categories = renamed(expected.categories, expected.categories[pick(expected.categories)].id, name);
                request = board.saveCategories(expected.categories);
                did.push_back("category renamed");
                break;
            case 8: {
                // An empty category is taken so that no role, task or bot is left pointing at a
                // category that is gone.
                const auto empty = emptyCategories();
                if (empty.empty()) return changeAnything();
                expected.categories = without(expected.categories, empty[pick(empty)].id);
                request = board.saveCategories(expected.categories);
                did.push_back("category removed");
                break;
            }
            case 9:
                expected.work.push_back(columnNamed(id, name, "work"));
                request = board.saveBoard("work", expected.work);
                did.push_back("column added");
                break;
            case 10:
                expected.work = renamed(expected.work, expected.work[pick(expected.work)].id, name);
                request = board.saveBoard("work", expected.work);
                did.push_back("column renamed");
                break;
            case 11:
                // At least two columns stay. This window may then delete another in the same step,
                // 3 to 2 to 1, and the board of work still has a column.
                if (expected.work.size() < 3) return changeAnything();
                expected.work = without(expected.work, expected.work[pick(expected.work)].id);
                request = board.saveBoard("work", expected.work);
                did.push_back("column removed");
                break;
            // An aim at list 4 has to name a category that is still expected, as it is looked up
            // without a check. The test sets that aim from the list of empty categories, just
            // before this runs.
            case 12: {
                // A task filed into a category, which that category then holds.
                const Category category = aimed ? *byId(expected.categories, aim->id) : expected.categories[pick(expected.categories)];
                Task task;
                // Built from the running number: the change numbered 7 files `t1007` as TASK-1007,
                // so no two tasks share an id.
                task.id = "t" + std::to_string(1000 + made);
                task.number = "TASK-" + std::to_string(1000 + made);
                task.title = name;
                task.categoryId = category.id;
                task.columnId = "backlog";
                task.botId = std::nullopt;
                task.recurrence = defaultRecurrence();
                // Only the category is recorded. Deleting a column can move the task to another
                // one, and the final comparison does not look at columns.
                expected.tasks[task.id] = category.id;
                request = Json::array({"tasks:create", Json::array({storedTask(task)})});
                did.push_back("task filed");
                break;
            }
        }
        board.elsewhere(Json::array({request}));
    }
};

TEST(ListChangesOnAnEngine, ARandomRunOfBothWindowsChangesKeepsEveryAnsweredChangeAfterARestartToo) {
    if (!velka::testing::pythonSpeaksWebSockets()) GTEST_SKIP() << "python3 has no websockets module to be the other window";
    Board board;
    // The seed is fixed and the draws are used directly with a modulo. The standard lays down this
    // engine's numbers but not those of its distributions, so the run is the same everywhere.
    std::mt19937 random(2);
    // Read from the board and not written out, so that defaults the engine filled in are part of
    // what is expected. No task has been filed yet, so `tasks` starts empty.
    Expected expected{
        .roles = board.roles(), .skills = board.skills(), .categories = board.categories(), .work = board.boardOf("work")};
    OtherWindow other{board, expected, random};
    // Must come before the first step: without these, the other window could rename a role that a
    // bot holds or remove a bot's category.
    for (const auto& bot : board.bots()) {
        other.heldRoles.insert(bot.role);
        other.botCategories.insert(bot.categoryId);
    }

    // Compares the board itself, read afresh, and not this window's view of it. The trace says
    // whether a step or a restart broke it.
    auto holds = [&](const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(board.roles(), expected.roles);
        // The engine lists skills by their folders after a restart: their order is not one
        // either window chose.
        auto byIds = [](std::vector<Skill> list) {
            // Sorts copies on both sides, so the order in `expected.skills` is left as it is for
            // the next write.
            std::sort(list.begin(), list.end(), [](const Skill& a, const Skill& b) { return a.id < b.id; });
            return list;
        };
        EXPECT_EQ(byIds(board.skills()), byIds(expected.skills));
        EXPECT_EQ(board.categories(), expected.categories);
        EXPECT_EQ(board.boardOf("work"), expected.work);
        std::map<std::string, std::string> tasks;
        for (const auto& task : board.tasks()) tasks[task.id] = task.categoryId;
        EXPECT_EQ(tasks, expected.tasks);
    };
    // This window shows what the board holds before each step: its own staleness comes only
    // from what the other window does while a dialog or a question stands open.
    auto current = [&] {
        // Skills are compared in order here, unlike in `holds`. For tasks the count is enough,
        // because none is removed during the run.
        auto& flows = *board.world->flows;
        return board.world->waitFor([&] {
            return flows.roles() == expected.roles && flows.skills() == expected.skills &&
                   flows.categories() == expected.categories &&
                   columnsIn(flows.allColumns(), "work", flows.categories()) == expected.work &&
                   flows.tasks().size() == expected.tasks.size();
        });
    };
    auto gone = [](const std::string& name) {
        return inQuotes(name) + " is no longer on the board, so the change to it was not saved.";
    };

    // Counts a kind when it is drawn, before its case looks whether there is an item to change.
    std::map<int, int> ran;
    // How often this window's change met the other's on the same item: an edit of an item the
    // other removed, a delete of a category the other filed a task into.
    int refused = 0;
    int made = 0;
    // With 48 steps the engine is restarted before steps 16 and 32, and once more after the last
    // step.
    for (int step = 0; step < 48; ++step) {
        const std::string trace = "step " + std::to_string(step) + " after " + ::testing::PrintToString(other.did);
        SCOPED_TRACE(trace);
        if (step > 0 && step % 16 == 0) {
            board.restartEngine();
            holds("after a restart");
            // Takes over the order the restart gave the skills, once `holds` has shown that the
            // content is the same. Otherwise `current` would wait for an order the board no longer
            // has.
            expected.skills = board.skills();
        }
        ASSERT_TRUE(current());
        const std::string name = "W" + std::to_string(++made);
        const std::string slug = "w" + std::to_string(made);
        const int kind = static_cast<int>(random() % 12);
        ++ran[kind];
        Window window;
        // The list and the item this window changes, which the other window may change too.
        int aimList = 0;
        std::string aimId;
        // The dialog is already open when this is called, because opening it is the argument. The
        // other window's change then falls between that and the save. The aim is captured by
        // reference, so a case has to set it before the call.
        auto dialog = [&](QFuture<void> done, std::function<void()> fill = nullptr) {
            EXPECT_TRUE(window.frame());
            if (fill) fill();
            other.changeAiming(aimList, aimId);
            window.nameAndSave(name);
            return failureText(done);
        };
        // Gives whether the item was deleted. Like `dialog`, it returns a value, so its checks are
        // not fatal ones.
        auto asked = [&](UpdateKind section, const std::string& id, const std::string& title) {
            board.asking->whileAsked = [&] { other.changeAiming(aimList, aimId); };
            auto outcome = outcomeOf(board.settings->deleteForUpdate(&board.view, section, id, title));
            // A hook that is still set means the delete was settled without a question. The other
            // window would then have changed nothing, and the step would have tested nothing.
            EXPECT_TRUE(board.asking->whileAsked == nullptr) << "the question was not asked";
            EXPECT_TRUE(outcome.value) << outcome.failure;
            return outcome.value.value_or(false);
        };
        // Taken before the other window moves. Roles held by a bot are included here: this window
        // may try them, and the delete below expects to be refused.
        std::vector<Role> editable;
        for (const auto& role : expected.roles)
            if (role.id != "chief-of-staff") editable.push_back(role);

        switch (kind) {
            case 0: {  // a new role, in the first category
                aimList = 0;
                ASSERT_EQ(dialog(board.openers()->editRole(&window.widget, std::nullopt)), "");
                // The id shows the category and the typed name: W7 is saved as `work-w7`.
                const auto saved = byId(board.roles(), "work-" + slug);
                ASSERT_TRUE(saved);
                EXPECT_EQ(saved->name, name);
                expected.roles = without(expected.roles, saved->id);
                // The role goes into the expected list as the board saved it, after its id and
                // name were checked, so values the dialog chose by itself need not be repeated
                // here.
                expected.roles.push_back(*saved);
                break;
            }
            case 1: {  // a role edited: it goes last
                if (editable.empty()) break;
                // A copy, because the other window's change replaces `expected.roles` while the
                // dialog is open.
                const Role role = editable[random() % editable.size()];
                aimList = 0;
                aimId = role.id;
                const std::string failed = dialog(board.openers()->editRole(&window.widget, role));
                // `expected` already has the other window's change, so a role missing here was
                // removed while the dialog stood open, and the save must have been refused.
                if (!byId(expected.roles, role.id)) {
                    EXPECT_EQ(failed, gone(role.name));
                    ++refused;
                    break;
                }
                ASSERT_EQ(failed, "");
                // If the other window renamed the same role meanwhile, this window's name stands,
                // since its save came later.
                Role edited = role;
                edited.name = name;
                expected.roles = without(expected.roles, role.id);
                expected.roles.push_back(edited);
                break;
            }
            case 2: {  // a role deleted from the settings list
                if (editable.empty()) break;
                const Role role = editable[random() % editable.size()];
                aimList = 0;
                aimId = role.id;
                const bool deleted = asked(UpdateKind::roles, role.id, role.name);
                // Looked up after the question, so it is the role as the other window left it. If
                // that window removed it, nothing holds it, and the delete still counts as done.
                const auto now = byId(expected.roles, role.id);
                const bool held = now && other.heldRoles.count(now->name);
                EXPECT_EQ(deleted, !held);
                if (!held) expected.roles = without(expected.roles, role.id);
                break;
            }
            case 3: {  // a new skill, last
                aimList = 1;
                ASSERT_EQ(dialog(board.openers()->editSkill(&window.widget, std::nullopt),
                                 [&] { window.find<GrowingText>("body")->setPlainText(QString::fromStdString("Do " + name + ".")); }),
                          "");
                // Skills added in the dialog take their id from the name, and the whole item is
                // known, so it is written out and compared in full by `holds`.
                expected.skills.push_back({.id = slug, .name = name, .body = "Do " + name + "."});
                break;
            }
            case 4: {  // a skill renamed in its place
                if (expected.skills.empty()) break;
                const Skill skill = expected.skills[random() % expected.skills.size()];
                aimList = 1;
                aimId = skill.id;
                const std::string failed = dialog(board.openers()->editSkill(&window.widget, skill));
                if (!byId(expected.skills, skill.id)) {
                    EXPECT_EQ(failed, gone(skill.name));
                    ++refused;
                    break;
                }
                ASSERT_EQ(failed, "");
                // Replaced where it stands, since an edited skill keeps its place, unlike an
                // edited role.
                for (auto& each : expected.skills)
                    if (each.id == skill.id) each = skill.copyWith({.name = name});
                break;
            }
            case 5: {  // a skill deleted from the settings list
                if (expected.skills.empty()) break;
                const Skill skill = expected.skills[random() % expected.skills.size()];
                aimList = 1;
                aimId = skill.id;
                // True even when the other window has just removed the same skill: what was asked
                // for is the case either way.
                EXPECT_TRUE(asked(UpdateKind::skills, skill.id, skill.name));
                expected.skills = without(expected.skills, skill.id);
                break;
            }
            case 6: {  // a new category, last
                aimList = 2;
                ASSERT_EQ(dialog(board.openers()->editCategory(&window.widget, std::nullopt)), "");
                expected.categories.push_back({.id = slug, .name = name});
                break;
            }
            case 7: {  // a category renamed in its place
                // `work` can be drawn too. A new name leaves its id alone, so the expected columns
                // still belong to it.
                const Category category = expected.categories[random() % expected.categories.size()];
                aimList = 2;
                aimId = category.id;
                const std::string failed = dialog(board.openers()->editCategory(&window.widget, category));
                if (!byId(expected.categories, category.id)) {
                    EXPECT_EQ(failed, gone(category.name));
                    ++refused;
                    break;
                }
                ASSERT_EQ(failed, "");
                expected.categories = renamed(expected.categories, category.id, name);
                break;
            }
            case 8: {  // an empty category deleted: kept when the other window filed work into it meanwhile
                // Chosen before the other window moves. That window adds roles to `work` alone, so
                // a filed task is the one way this category can fill up during the step.
                const auto empty = other.emptyCategories();
                if (empty.empty()) break;
                const Category category = empty[random() % empty.size()];
                aimList = 4;
                aimId = category.id;
                const bool deleted = asked(UpdateKind::categories, category.id, category.name);
                const bool filled = other.holdsTasks(category.id);
                EXPECT_EQ(deleted, !filled);
                if (filled) {
                    // The count is exactly one: the category was empty, and the other window makes
                    // a single change in a step. For the same reason the name cannot have changed
                    // as well.
                    EXPECT_TRUE(board.tells(category.name + " still has 1 task. Move or remove that first."));
                    ++refused;
                } else {
                    expected.categories = without(expected.categories, category.id);
                }
                break;
            }
            case 9: {  // a new column, last on the board of work
                aimList = 3;
                ASSERT_EQ(dialog(board.openers()->editColumn(&window.widget, std::nullopt, "work")), "");
                std::vector<Column> named;
                // The new column is found by its name, which occurs once in the run, and taken
                // over as the board saved it. Finding exactly one also shows that the save did not
                // add it twice.
                for (const auto& column : board.boardOf("work"))
                    if (column.name == name) named.push_back(column);
                ASSERT_EQ(named.size(), 1u);
                expected.work.push_back(named.front());
                break;
            }
            case 10: {  // a column renamed in its place
                const Column column = expected.work[random() % expected.work.size()];
                aimList = 3;
                aimId = column.id;
                const std::string failed = dialog(board.openers()->editColumn(&window.widget, column, "work"));
                if (!byId(expected.work, column.id)) {
                    EXPECT_EQ(failed, gone(column.name));
                    ++refused;
                    break;
                }
                ASSERT_EQ(failed, "");
                expected.work = renamed(expected.work, column.id, name);
                break;
            }
            case 11: {  // a column deleted from the settings list: its tasks move to the first
                // One column has to remain to take the tasks of the deleted one. The other window
                // does not remove any from a board this small, so at least one is left.
                if (expected.work.size() < 2) break;
                const Column column = expected.work[random() % expected.work.size()];
                aimList = 3;
                aimId = column.id;
                EXPECT_TRUE(asked(UpdateKind::board, "work/" + column.id, column.name));
                expected.work = without(expected.work, column.id);
                // Tasks of other categories are passed over, because their boards may have a
                // column with the same id.
                for (const auto& task : board.tasks())
                    if (task.categoryId == "work") EXPECT_NE(task.columnId, column.id) << task.id;
                break;
            }
        }
        // Takes down a dialog that the step left open, before its window goes. Deletes open none
        // here: they ask over `board.view`.
        if (window.layer().count() > 0) window.layer().dismissTop();
        // Checked after every step, so a lost change is found in the step that lost it, before the
        // other window's next whole-list write could cover it.
        holds("after the step");
    }
    // The seed gives every kind of this window's change at least once.
    EXPECT_EQ(ran.size(), 12u);
    // And this window's change met the other's on the same item several times.
    EXPECT_GE(refused, 3);
    board.restartEngine();
    // The last steps had no restart after them yet, so this one shows that their changes were
    // stored and not just held in memory.
    holds("at the end, after a restart");
}

}  // namespace list_changes_engine_test
