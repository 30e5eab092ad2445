// Pictures of the role dialog (a new role refused, and the chief of staff's role), the skill
// dialog on a written skill, and the category and column dialogs editing an item, drawn in a
// window with the application's theme: `velka-list-dialog-pictures FOLDER`. Run it under a
// display (Xvfb) to see them as a person would.
#include "dialogs/category_dialog.hpp"
#include "dialogs/column_dialog.hpp"
#include "dialogs/dialog_layer.hpp"
#include "dialogs/growing_text.hpp"
#include "dialogs/role_dialog.hpp"
#include "dialogs/skill_dialog.hpp"
#include "theme/theme.hpp"

#include "../picture_program.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

namespace velka::app::list_dialog_pictures {

using Page = velka::testing::DialogPage;

// The first category is where a new role starts, which the refused role below relies on.
const std::vector<Category> kCategories = {{"work", "Work"}, {"personal", "Personal"}};
// The order matters here: kColumns[2], "Test", is the column edited below, and the name "In
// progress" is the one the refused new column collides with.
const std::vector<Column> kColumns = {{"todo", "Start", ColumnTone::backlog, std::nullopt},
                                      {"doing", "In progress", ColumnTone::progress, std::nullopt},
                                      {"review", "Test", ColumnTone::review, std::nullopt},
                                      {"done", "Done", ColumnTone::done, std::nullopt}};

// Each picture has its own block, so its page is destroyed before the next is built. A picture
// that cannot be saved is counted and the rest are still drawn.
int run(const QString& folder) {
    int failures = 0;
    {
        Page page;
        const std::vector<Role> roles = {{.id = "work-developer", .name = "Developer", .categoryId = "work"}};
        auto answer = showRoleDialog(&page.window, kCategories, kColumns, std::nullopt, false, roles);
        // "developer" differs from the listed "Developer" in case alone, and both are in Work, so
        // Save is refused and the picture shows the error with the typed text still there.
        page.card()->findChild<QLineEdit*>("name")->setText("developer");
        page.card()->findChild<QLineEdit*>("description")->setText("Builds what the requirements say");
        page.button("Save")->click();
        // save() tells whether it worked; the negated result adds 1 to the count on a failure and
        // 0 otherwise.
        failures += !page.save(folder + "/role-new-refused.png");
    }
    {
        Page page;
        const Role chief{.id = "chief-of-staff",
                         .name = "Chief of Staff",
                         .categoryId = "all",
                         .description = "Answers for the board",
                         .brief = "You keep the board moving and answer the person.",
                         .start = "todo",
                         .done = "done"};
        // The `true` opens the form for the chief of staff, with its fixed name and its hint.
        auto answer = showRoleDialog(&page.window, kCategories, kColumns, chief, true, {chief});
        failures += !page.save(folder + "/role-chief.png");
    }
    {
        Page page;
        const Skill skill{.id = "write-requirements",
                          .name = "Write requirements",
                          .description = "The one shape every task's requirements take.",
                          .when = {"file a task", "requirements", "acceptance"},
                          .body = "Write four headings in this order.\n\n## What needs doing\n## Dev complete when\n"
                                  "## What needs testing\n## Testing complete when"};
        // The skill is passed twice, as the one edited and as the whole list, because the dialog
        // works on a list that holds the edited item.
        auto answer = showSkillDialog(&page.window, skill, {skill});
        failures += !page.save(folder + "/skill-edit.png");
    }
    {
        Page page;
        auto answer = showSkillDialog(&page.window, std::nullopt, {});
        // Nothing is typed before Save, so the refusal is the one for a missing name.
        page.button("Save")->click();
        failures += !page.save(folder + "/skill-new-refused.png");
    }
    {
        Page page;
        // The function supplies the sentence shown as the hint while a category is edited.
        auto answer = showCategoryDialog(&page.window, kCategories, kCategories[0],
                                          [](const std::string&) { return std::string("2 roles, 1 bot and 5 tasks"); });
        failures += !page.save(folder + "/category-edit.png");
    }
    {
        Page page;
        // Here the function gives a number, and the dialog makes the sentence about the 3 tasks
        // itself.
        auto answer = showColumnDialog(&page.window, kColumns, kColumns[2], [](const std::string&) { return 3; });
        failures += !page.save(folder + "/column-edit.png");
    }
    {
        Page page;
        // A new column holds no tasks, so an empty function is enough.
        auto answer = showColumnDialog(&page.window, kColumns, std::nullopt, {});
        page.card()->findChild<QLineEdit*>("name")->setText("in progress");
        page.button("Save")->click();
        failures += !page.save(folder + "/column-new-refused.png");
    }
    // The count is reduced to 0 or 1 for the exit status: two failed pictures also give 1.
    return failures == 0 ? 0 : 1;
}

}  // namespace velka::app::list_dialog_pictures

// The program's name and the drawing function go to the shared main, whose result becomes the exit
// status.
int main(int argc, char** argv) {
    return velka::testing::picturesMain(argc, argv, "velka-list-dialog-pictures", velka::app::list_dialog_pictures::run);
}
