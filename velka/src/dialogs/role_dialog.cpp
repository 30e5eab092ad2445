/*
 * Asks for a role's details and turns the answers into a Role that is ready to store.
 * showRoleDialog fills a shared RoleDialogState from the edited role or from defaults, then builds
 * the fields over it. The picks write into the state's form as they change, while the text fields
 * are read only when Save is pressed. Save hands the combined form to checkRole, which gives
 * either a sentence for the error line, leaving the dialog open, or the finished role that closes
 * it.
 */
#include "dialogs/role_dialog.hpp"

#include "base/text.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/form_body.hpp"
#include "dialogs/growing_text.hpp"
#include "fields/fields.hpp"
#include "model/slugs.hpp"
#include "theme/theme_colors.hpp"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace velka::app {

namespace {

// Stands in for a category id on the chief's role: checkRole stores it whatever the form carries,
// and the category pick offers it alone.
constexpr std::string_view kChiefRoleCategory = "all";

const QString kBriefPlaceholder = QStringLiteral(
    "What this kind of worker is good at and how it should approach the work. This goes into its "
    "instructions, so write it to the bot: \"You check work that says it is finished, and you assume nothing.\"");

QString roleText(const std::string& text) { return QString::fromStdString(text); }

// Case is ignored, so "QA" and "qa" are the same name; "Dev Ops" and "Dev-Ops" are still two.
bool sameRoleName(std::string_view a, std::string_view b) { return lowerUnicode(a) == lowerUnicode(b); }

std::vector<PickItem<std::string>> columnItems(const std::vector<Column>& columns) {
    std::vector<PickItem<std::string>> items;
    for (const auto& column : columns) items.push_back({column.id, roleText(column.name)});
    return items;
}

// What the open dialog holds: its fields and its choices.
struct RoleDialogState {
    RoleForm form;
    // The callbacks share this state and may hold it longer than the widgets live, so the widgets
    // are watched, not owned: each pointer turns null when its widget goes.
    QPointer<QLineEdit> name;
    QPointer<QLineEdit> description;
    QPointer<GrowingText> brief;
    QPointer<DialogFrame> frame;

    void clearError() const {
        if (frame) frame->setError({});
    }
    // Lays the text fields over a copy of the form, whose category and columns the picks already
    // keep current. A field that is gone leaves the value the dialog opened with.
    RoleForm typed() const {
        RoleForm now = form;
        if (name) now.name = name->text().toStdString();
        if (description) now.description = description->text().toStdString();
        if (brief) now.brief = brief->toPlainText().toStdString();
        return now;
    }
};

}  // namespace

std::string roleSlug(std::string_view name) {
    std::string slug = dashRuns(lowerUnicode(name));
    // Each run is already a single dash, so one character off either end is enough: " Dev Ops!"
    // becomes "-dev-ops-", then "dev-ops". A name such as "!!!" becomes "-" and is empty after
    // this line, which is why the next one tests for empty again.
    if (!slug.empty() && slug.front() == '-') slug.erase(0, 1);
    if (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? std::string("role") : slug;
}

RoleCheck checkRole(const RoleForm& form, const std::optional<Role>& editing, bool chief, const std::vector<Role>& roles) {
    // The trimmed name serves the checks, the id and the saved role alike, so a name of blanks
    // alone counts as empty.
    const std::string name = trimJs(form.name);
    if (name.empty()) return {.error = "Give it a name."};
    const std::string category = chief ? std::string(kChiefRoleCategory) : form.categoryId;
    if (category.empty()) return {.error = "Choose a category for this role."};
    for (const auto& other : roles) {
        // Without this skip, an edited role that keeps its name would be refused as its own
        // duplicate.
        if (editing && other.id == editing->id) continue;
        if (other.categoryId == category && sameRoleName(other.name, name))
            return {.error = "There is already a " + name + " in that category."};
    }
    // Both ends are empty when the dialog opened for a new role with no columns to offer, so that
    // save stops here.
    if (form.start.empty() || form.done.empty()) return {.error = "Both columns are needed."};
    std::string id;
    if (editing) {
        // Kept even when the name or category changes, so an id need not spell the role's present
        // name.
        id = editing->id;
    } else {
        // A new role never takes an existing role's id: "Dev Ops" beside "Dev-Ops" would
        // otherwise replace that role when the list is saved.
        std::vector<std::string> taken;
        // Ids are gathered from every category, because the joining dash can make two categories
        // meet: "a" with "B C" and "a-b" with "C" both give "a-b-c".
        for (const auto& other : roles) taken.push_back(other.id);
        id = uniqueWithSuffix(category + "-" + roleSlug(name), taken);
    }
    return {.role = Role{.id = std::move(id),
                         .name = name,
                         .categoryId = category,
                         .description = trimJs(form.description),
                         .brief = trimJs(form.brief),
                         .start = form.start,
                         .done = form.done}};
}

QFuture<std::optional<Role>> showRoleDialog(QWidget* context, std::vector<Category> categories, std::vector<Column> columns,
                                            std::optional<Role> role, bool chief, std::vector<Role> roles) {
    auto state = std::make_shared<RoleDialogState>();
    if (role) {
        state->form = {.name = role->name,
                       .categoryId = role->categoryId,
                       .description = role->description,
                       .brief = role->brief,
                       .start = role->start,
                       .done = role->done};
    } else {
        // A new role starts in the first category and runs from the first column to the last; with
        // a single column both ends are the same. An empty list leaves an empty id, which
        // checkRole refuses.
        state->form.categoryId = categories.empty() ? std::string() : categories.front().id;
        state->form.start = columns.empty() ? std::string() : columns.front().id;
        state->form.done = columns.empty() ? std::string() : columns.back().id;
    }
    // The builder borrows this function's arguments by reference, so it has to run before the
    // function returns. The callbacks made inside it last longer and therefore capture copies.
    return showFramedDialogTyping<Role>(context, [&](DialogHandle<Role> handle,
                                                     QPointer<QWidget>& first) -> QWidget* {
        const ThemeColors& colors = themeColors();
        // The width inside the frame: its 600 less the padding on both sides. It must change
        // together with the 600 given to saveFormFrame below.
        auto* body = new FormBody(600 - 2 * DialogFrame::kPadding);
        auto* layout = body->column();

        auto* name = new QLineEdit(roleText(state->form.name));
        name->setObjectName(QStringLiteral("name"));
        name->setPlaceholderText(QStringLiteral("e.g. Product Designer"));
        name->setAccessibleName(QStringLiteral("Name"));
        // This is what holds the chief's name fixed; checkRole does not compare it with the old
        // one.
        name->setReadOnly(chief);
        QObject::connect(name, &QLineEdit::textEdited, name, [state] { state->clearError(); });
        state->name = name;
        first = name;

        std::vector<PickItem<std::string>> categoryItems;
        if (chief) {
            categoryItems.push_back({std::string(kChiefRoleCategory), QStringLiteral("All")});
        } else {
            for (const auto& category : categories) categoryItems.push_back({category.id, roleText(category.name)});
        }
        auto* category = Pick::make<std::string>(
            chief ? std::string(kChiefRoleCategory) : state->form.categoryId, std::move(categoryItems),
            [state](std::string id) {
                // An empty id leaves the earlier choice standing. The error goes either way, since
                // the duplicate rule depends on the category.
                if (!id.empty()) state->form.categoryId = std::move(id);
                state->clearError();
            },
            !chief, nullptr, colors);
        category->setObjectName(QStringLiteral("category"));
        category->setAccessibleName(QStringLiteral("Category"));
        layout->addWidget(new FieldRow({labelled({.label = QStringLiteral("Name"), .child = name}, nullptr, colors),
                                        labelled({.label = QStringLiteral("Category"), .child = category}, nullptr, colors)}));

        auto* description = new QLineEdit(roleText(state->form.description));
        description->setObjectName(QStringLiteral("description"));
        description->setPlaceholderText(QStringLiteral("One line on what it is for"));
        description->setAccessibleName(QStringLiteral("Description"));
        state->description = description;
        layout->addWidget(fieldBlock({.label = QStringLiteral("Description"), .child = description}, nullptr, colors));

        if (chief) {
            auto* chiefHint = hint(
                QStringLiteral("The chief of staff works every category, and his name is fixed; the rest can change."),
                std::nullopt, nullptr, colors);
            chiefHint->setObjectName(QStringLiteral("chiefHint"));
            chiefHint->setContentsMargins(0, 8, 0, 0);
            layout->addWidget(chiefHint);
        }

        auto* brief = new GrowingText(4, 8);
        brief->setObjectName(QStringLiteral("brief"));
        brief->setAccessibleName(QStringLiteral("What it is expert at"));
        brief->setPlaceholderText(kBriefPlaceholder);
        brief->setPlainText(roleText(state->form.brief));
        state->brief = brief;
        layout->addWidget(fieldBlock({.label = QStringLiteral("What it is expert at"), .child = brief}, nullptr, colors));

        layout->addWidget(groupName(QStringLiteral("Where it works")));
        // The two ends of the role's flow: each picks one of the board's columns, never none.
        auto columnPick = [&](std::string RoleForm::*end, const QString& name, const QString& label) {
            // The member pointer says which end of the form this pick reads and writes, so one
            // builder serves both start and done.
            auto* pick = Pick::make<std::string>(
                state->form.*end, columnItems(columns),
                [state, end](std::string id) {
                    if (!id.empty()) state->form.*end = std::move(id);
                },
                true, nullptr, colors);
            pick->setObjectName(name);
            pick->setAccessibleName(label);
            return pick;
        };
        auto* start = columnPick(&RoleForm::start, QStringLiteral("start"), QStringLiteral("Picks up work from"));
        auto* done = columnPick(&RoleForm::done, QStringLiteral("done"), QStringLiteral("Moves completed work to"));
        layout->addWidget(new FieldRow({labelled({.label = QStringLiteral("Picks up work from"), .child = start}, nullptr, colors),
                                        labelled({.label = QStringLiteral("Moves completed work to"), .child = done}, nullptr, colors)}));

        // The role list is copied in, so duplicates and free ids are judged against the roles as
        // they were when the dialog opened.
        auto save = [state, handle, role, chief, roles] {
            RoleCheck checked = checkRole(state->typed(), role, chief, roles);
            if (!checked.role) {
                if (state->frame) state->frame->setError(roleText(checked.error));
                return;
            }
            handle.close(std::move(*checked.role));
        };
        auto* saveButton = filledButton(QStringLiteral("Save"), save, nullptr, std::nullopt, colors);
        saveButton->setObjectName(QStringLiteral("roleSave"));
        auto* frame = saveFormFrame(role ? QStringLiteral("Edit ") + roleText(role->name) : QStringLiteral("New role"),
                                    QStringLiteral("What this kind of worker is, and where its work flows."), body,
                                    saveButton, [handle] { handle.dismiss(); }, handle.context(), colors, 600);
        // The frame is made after the save callback it contains, so the callback reaches it
        // through the state, filled in here before anyone can press Save.
        state->frame = frame;
        return frame;
    });
}

}  // namespace velka::app
