/*
 * Builds the form for one skill and turns what is typed into a new skill list. The fields are made
 * inside the callback given to showFramedDialogTyping, and a shared SkillDialogState holds guarded
 * pointers to them for the handlers. Save reads the fields through typed(), passes the copy to
 * checkSkill, and either puts the refusal on the frame or closes the handle with the list.
 * checkSkill and whenWords touch no widget, so the rules can be run without a dialog.
 */
#include "dialogs/skill_dialog.hpp"

#include "base/text.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/form_body.hpp"
#include "dialogs/growing_text.hpp"
#include "dialogs/name_rules.hpp"
#include "fields/fields.hpp"
#include "model/slugs.hpp"
#include "theme/theme_colors.hpp"

#include <QFontDatabase>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace velka::app {

namespace {

const QString kBodyPlaceholder = QStringLiteral(
    "Plain instructions, in the order they are carried out.\n"
    "\n"
    "Say what to do, what to check, and what counts as done \u2014 and\n"
    "what the failure looks like, because that is the part a bot\n"
    "gets wrong on its own.");

QString skillText(const std::string& text) { return QString::fromStdString(text); }

// Joins the words into the text that whenWords splits again: {"file a task", "acceptance"} becomes
// "file a task, acceptance", and the space after the comma is trimmed on the way back.
std::string whenText(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : ", ") + word;
    return out;
}

// The instructions read as code is read: monospace at 11.5 px.
void setInstructionFace(GrowingText* field) {
    // The family is quoted in the sheet because font names can hold spaces.
    const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    field->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: 11.5px;").arg(family));
}

// What the handlers share. Each QPointer turns null when its widget is destroyed, so a handler
// that still holds the state finds nothing rather than a dangling pointer.
struct SkillDialogState {
    QPointer<QLineEdit> name;
    QPointer<QLineEdit> description;
    QPointer<QLineEdit> when;
    QPointer<GrowingText> body;
    QPointer<DialogFrame> frame;

    // The frame is set last, so a call while the form is still being built does nothing.
    void clearError() const {
        if (frame) frame->setError({});
    }
    // A field that is already gone reads as empty text.
    SkillForm typed() const {
        return {.name = name ? name->text().toStdString() : std::string(),
                .description = description ? description->text().toStdString() : std::string(),
                .when = when ? when->text().toStdString() : std::string(),
                .body = body ? body->toPlainText().toStdString() : std::string()};
    }
};

QLineEdit* skillLine(const char* objectName, const std::string& text, const QString& placeholder, const QString& heard) {
    auto* field = new QLineEdit(skillText(text));
    field->setObjectName(QString::fromLatin1(objectName));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(heard);
    return field;
}

}  // namespace

std::vector<std::string> whenWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t from = 0;
    // The bound is <= so that the piece after the last comma is read too; its end becomes
    // text.size(), which puts `from` one past it and ends the loop. "a,, b" gives "a", "" and "
    // b", kept as "a" and "b"; an empty text gives one empty piece, which is dropped.
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string_view::npos) comma = text.size();
        std::string word = trimJs(text.substr(from, comma - from));
        if (!word.empty()) words.push_back(std::move(word));
        from = comma + 1;
    }
    return words;
}

// The first broken rule returns at once, so a form with neither name nor instructions hears only
// about the name. The rules see trimmed text, so spaces alone count as empty. `skills` itself is
// left as it is: the answer is an edited copy.
SkillCheck checkSkill(const SkillForm& form, const std::optional<Skill>& editing, const std::vector<Skill>& skills) {
    const std::string name = trimJs(form.name);
    if (name.empty()) return {.error = "Give the skill a name.", .focusName = true};
    const std::string body = trimJs(form.body);
    if (body.empty()) return {.error = "A skill with no instructions has nothing to tell a bot."};
    if (nameTakenInList(skills, editing, name))
        return {.error = "There is already a skill with that name.", .focusName = true};
    Skill made{.name = name, .description = trimJs(form.description), .when = whenWords(form.when), .body = body};
    std::vector<Skill> list = skills;
    if (!editing) {
        // The ids already in use, handed to idFrom so that the new one can differ from them.
        std::vector<std::string> ids;
        for (const auto& skill : skills) ids.push_back(skill.id);
        made.id = idFrom(name, ids);
        list.push_back(std::move(made));
        return {.skills = std::move(list)};
    }
    made.id = editing->id;
    // Matched by id, since the name may be the very thing that was edited. `made` is copied, not
    // moved, because the loop goes on after a match.
    for (auto& skill : list)
        if (skill.id == editing->id) skill = made;
    return {.skills = std::move(list)};
}

QFuture<std::optional<std::vector<Skill>>> showSkillDialog(QWidget* context, std::optional<Skill> skill,
                                                           std::vector<Skill> skills) {
    using Answer = std::vector<Skill>;
    // Shared, because the handlers that copy this pointer can run after this function has
    // returned.
    auto state = std::make_shared<SkillDialogState>();
    return showFramedDialogTyping<Answer>(context, [&](DialogHandle<Answer> handle,
                                                       QPointer<QWidget>& first) -> QWidget* {
        const ThemeColors& colors = themeColors();
        // The width left inside the frame: 640 is the width given to saveFormFrame below, less the
        // padding on both sides. Change the two together.
        auto* body = new FormBody(640 - 2 * DialogFrame::kPadding);
        auto* layout = body->column();
        const Skill start = skill.value_or(Skill{});

        auto* name = skillLine("name", start.name, QStringLiteral("Write requirements"), QStringLiteral("Skill name"));
        // textEdited fires only for the person's own edits, not for text set by code.
        QObject::connect(name, &QLineEdit::textEdited, name, [state] { state->clearError(); });
        state->name = name;
        first = name;
        auto* description = skillLine("description", start.description,
                                    QStringLiteral("The one shape every task's requirements take."),
                                    QStringLiteral("What it is for"));
        QObject::connect(description, &QLineEdit::textEdited, description, [state] { state->clearError(); });
        state->description = description;
        layout->addWidget(new FieldRow(
            {labelled({.label = QStringLiteral("Skill name"), .child = name}, nullptr, colors),
             labelled({.label = QStringLiteral("What it is for"), .child = description}, nullptr, colors)},
            {1, 2}));

        // Typing the words leaves the error line as it is.
        auto* when = skillLine("when", whenText(start.when), QStringLiteral("file a task, requirements, acceptance"),
                             QStringLiteral("When to reach for it"));
        state->when = when;
        layout->addWidget(fieldBlock({.label = QStringLiteral("When to reach for it"),
                                      .child = when,
                                      .hint = QStringLiteral("Words and phrases, separated by commas. A task mentioning one "
                                                             "of these loads this skill in full; the rest are offered by name.")},
                                     nullptr, colors));

        auto* instructions = new GrowingText(10, 20);
        instructions->setObjectName(QStringLiteral("body"));
        instructions->setAccessibleName(QStringLiteral("What it says to do"));
        instructions->setPlaceholderText(kBodyPlaceholder);
        // Set before textChanged is connected: unlike textEdited on the line edits, that signal
        // also fires for text set by code.
        instructions->setPlainText(skillText(start.body));
        setInstructionFace(instructions);
        QObject::connect(instructions, &QPlainTextEdit::textChanged, instructions, [state] { state->clearError(); });
        state->body = instructions;
        layout->addWidget(fieldBlock({.label = QStringLiteral("What it says to do"), .child = instructions}, nullptr, colors));

        // The skill and the list are copied in as they were when the dialog opened, so the check
        // and the result rest on that list. The fields are read afresh at each press, so a refused
        // save can be corrected and tried again.
        auto save = [state, handle, skill, skills] {
            SkillCheck checked = checkSkill(state->typed(), skill, skills);
            if (!checked.skills) {
                if (state->frame) state->frame->setError(skillText(checked.error));
                // Only a refusal about the name moves the focus; missing instructions leave it
                // where it was.
                if (checked.focusName && state->name) state->name->setFocus(Qt::OtherFocusReason);
                return;
            }
            handle.close(std::move(*checked.skills));
        };
        auto* saveButton = filledButton(QStringLiteral("Save"), save, nullptr, std::nullopt, colors);
        saveButton->setObjectName(QStringLiteral("skillSave"));
        auto* frame = saveFormFrame(
            skill ? QStringLiteral("Edit ") + skillText(skill->name) : QStringLiteral("New skill"),
            QStringLiteral("A procedure the team follows, written for a bot that cannot ask you what you meant."), body,
            saveButton, [handle] { handle.dismiss(); }, handle.context(), colors, 640);
        // Filled in only now, as the frame needs the save button first; the handlers made above
        // reach it through the shared state.
        state->frame = frame;
        return frame;
    });
}

}  // namespace velka::app
