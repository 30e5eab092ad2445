/*
 * Builds the two pages on which a script's manifest and its source files are edited. Typing on the
 * settings page goes straight into the shared ScriptForm through signal handlers, and showForm and
 * showRows carry the form back into the widgets. Adding or removing a row changes the form's
 * vector and calls rowsChanged; the row widgets follow once showRows runs, since each row's
 * handlers are bound to an index into that vector. The code page keeps one drop-down, one editor
 * and one highlighter for its whole life and reports choices and edits through the two callbacks
 * it was built with.
 */
#include "dialogs/script_dialog_pages.hpp"

#include "components/heard_buttons.hpp"
#include "components/layouts.hpp"
#include "dialogs/check_row.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "dialogs/script_dialog.hpp"
#include "fields/fields.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace velka::app {

namespace script_view {

QWidget* gapOf(int height) {
    auto* space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

QString monoFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

}  // namespace script_view

namespace {

QString pageText(const std::string& text) { return QString::fromStdString(text); }

// The field starts empty and is filled later with setText. Its writers listen to textEdited, which
// Qt sends for typing but not for setText, so filling a field does not write back into the form.
QLineEdit* pageLineField(const char* name, const QString& accessible) {
    auto* field = dialogLine(QString(), false);
    field->setObjectName(QString::fromLatin1(name));
    field->setAccessibleName(accessible);
    return field;
}

// One labelled part of a row, standing on the row's bottom line: `width` wide, or taking the
// room left when none is given; `gap` stands after it.
void addPart(QHBoxLayout* row, const QString& label, QWidget* child, std::optional<int> width, int gap) {
    auto* part = labelled({.label = label, .child = child});
    if (width) part->setFixedWidth(*width);
    // A part with a given width gets stretch 0 and keeps it; a part without one gets stretch 1 and
    // takes what the row has left.
    row->addWidget(part, width ? 0 : 1, Qt::AlignBottom);
    row->addSpacing(gap);
}

// The editor's box asks for the most height it may take (half the window's), so the card grows
// to it and gives it up first when the window is short.
class EditorBox final : public QWidget {
public:
    // The minimum wins if the maximum was ever set below it. With the minimum of 200 and a window
    // 700 high, showDirty sets the maximum to 350 and the hint is 350.
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), std::max(minimumHeight(), maximumHeight())}; }
};

}  // namespace

// ---- the settings page ----

ScriptSettingsPage::ScriptSettingsPage(std::vector<Named> kinds, ScriptForm& form, std::function<void()> rowsChanged)
    : _kinds(std::move(kinds)), _form(form), _rowsChanged(std::move(rowsChanged)) {
    // The page keeps a reference to the form, and the handlers below write through it whenever the
    // person types, so the form has to outlive the page. The fields are built empty here; showForm
    // and showRows fill them.
    const ThemeColors& colors = themeColors();
    auto* column = script_view::columnIn(this);
    // Room for the scroll bar beside the fields.
    column->setContentsMargins(0, 0, 12, 0);
    _nameField = pageLineField("scriptName", QStringLiteral("Name"));
    _timeField = pageLineField("timeLimit", QStringLiteral("Time limit (min)"));
    _timeField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _lockField = pageLineField("lock", QStringLiteral("Lock"));
    connect(_nameField, &QLineEdit::textEdited, this, [this](const QString& text) { _form.name = text; });
    connect(_timeField, &QLineEdit::textEdited, this, [this](const QString& text) { _form.timeLimit = text; });
    connect(_lockField, &QLineEdit::textEdited, this, [this](const QString& text) { _form.lock = text; });
    column->addWidget(new FieldRow({labelled({.label = QStringLiteral("Name"), .child = _nameField}),
                                    labelled({.label = QStringLiteral("Time limit (min)"), .child = _timeField}),
                                    labelled({.label = QStringLiteral("Lock"), .child = _lockField})},
                                   {3, 1, 1}));
    column->addWidget(script_view::gapOf(14));
    _descriptionField = new QPlainTextEdit;
    _descriptionField->setObjectName(QStringLiteral("scriptDescription"));
    _descriptionField->setAccessibleName(QStringLiteral("What it does"));
    // Tab moves on to the next field instead of putting a tab character into the description.
    _descriptionField->setTabChangesFocus(true);
    {
        // The heights follow the font: room for three to six lines plus 20 pixels. A line spacing
        // of 16 gives a box of 68 to 116 pixels, and longer text scrolls.
        const int line = _descriptionField->fontMetrics().lineSpacing();
        _descriptionField->setMinimumHeight(3 * line + 20);
        _descriptionField->setMaximumHeight(6 * line + 20);
    }
    // QPlainTextEdit has no signal for typing alone, so this one also runs when showForm sets the
    // text. The form then takes the description as the editor reads it back.
    connect(_descriptionField, &QPlainTextEdit::textChanged, this,
            [this] { _form.description = _descriptionField->toPlainText(); });
    column->addWidget(labelled({.label = QStringLiteral("What it does — the bot decides when to call it from this"),
                                .child = _descriptionField}));
    column->addWidget(script_view::gapOf(8));
    auto* writesRow =
        new CheckRow(QStringLiteral("writes"), QStringLiteral("It changes data outside the board (the bot is told so)"));
    writesRow->setObjectName(QStringLiteral("writesRow"));
    writesRow->setAttribute(Qt::WA_StyledBackground, true);
    writesRow->setStyleSheet(QStringLiteral("#writesRow { border-radius: 6px; }"));
    auto* writesLine = writesRow->line();
    writesLine->setContentsMargins(4, 6, 4, 6);
    writesLine->setSpacing(10);
    _writesBox = writesRow->check();
    // toggled also fires when showForm changes the box from code, but not when the box already has
    // that state.
    connect(_writesBox, &QCheckBox::toggled, this, [this](bool on) { _form.writes = on; });
    // QCheckBox keeps its text on one line, so the sentence stands in a label, which can wrap in a
    // narrow window.
    auto* writesText = new QLabel(QStringLiteral("It changes data outside the board (the bot is told so)"));
    writesText->setWordWrap(true);
    writesText->setStyleSheet(QStringLiteral("font-size: 12px; background: transparent;"));
    writesLine->addWidget(writesText, 1);
    column->addWidget(writesRow);

    column->addWidget(groupName(QStringLiteral("Plugins it works through")));
    column->addWidget(hint(QStringLiteral("The kind of plugin, not a particular one — the workflow it belongs to says which of "
                                          "this board's plugins fills it. The plugin's settings reach the script as "
                                          "NAME__SETTING, e.g. DB__SSH_HOST."),
                           std::nullopt, nullptr, colors));
    column->addWidget(script_view::gapOf(8));
    auto* pluginRows = new QWidget;
    _pluginRows = script_view::columnIn(pluginRows, 8);
    column->addWidget(pluginRows);
    column->addWidget(script_view::gapOf(6));
    auto* addPlugin = linkButton(QStringLiteral("+ A plugin"), [this] {
        // A new row starts with no name and the first kind on offer, or an empty kind when there
        // are none. manifestWithForm leaves it out until it has a name, so an untouched row does
        // not reach the board.
        _form.plugins.push_back({QString(), _kinds.empty() ? std::string() : _kinds.front().id});
        _rowsChanged();
    });
    addPlugin->setObjectName(QStringLiteral("addPlugin"));
    // The "+" is drawn for the eye; a screen reader says what the button does.
    addPlugin->setAccessibleName(QStringLiteral("Add a plugin"));
    column->addWidget(addPlugin, 0, Qt::AlignLeft);

    column->addWidget(groupName(QStringLiteral("Arguments the bot passes")));
    auto* paramRows = new QWidget;
    _paramRows = script_view::columnIn(paramRows, 8);
    column->addWidget(paramRows);
    column->addWidget(script_view::gapOf(6));
    auto* addParam = linkButton(QStringLiteral("+ An argument"), [this] {
        // Like a plugin row, an argument stays out of the manifest while its name is blank.
        _form.params.push_back({});
        _rowsChanged();
    });
    addParam->setObjectName(QStringLiteral("addArgument"));
    addParam->setAccessibleName(QStringLiteral("Add an argument"));
    column->addWidget(addParam, 0, Qt::AlignLeft);
    auto* secrets = new QWidget;
    // Left empty here; showRows puts the heading and the list in when the script has secrets.
    _secretsSlot = script_view::columnIn(secrets);
    column->addWidget(secrets);
    // Takes the height left over, so the fields stay together at the top of a tall page.
    column->addStretch(1);
}

// With Fill::changed a field whose text already matches is left alone, because setText would send
// the caret to the end and setPlainText would also drop the undo history. Fill::all sets the text
// fields regardless, as suits a newly loaded script.
void ScriptSettingsPage::showForm(const ScriptForm& form, Fill fill) {
    const bool all = fill == Fill::all;
    if (all || _nameField->text() != form.name) _nameField->setText(form.name);
    if (all || _timeField->text() != form.timeLimit) _timeField->setText(form.timeLimit);
    if (all || _lockField->text() != form.lock) _lockField->setText(form.lock);
    if (all || _descriptionField->toPlainText() != form.description) _descriptionField->setPlainText(form.description);
    _writesBox->setChecked(form.writes);
}

// Shared by both kinds of row. `rows` has to be a vector of the form itself, not a local copy,
// because the click handler keeps the reference after this returns.
template <class Row>
void ScriptSettingsPage::endWithRemove(QHBoxLayout* layout, std::vector<Row>& rows, std::size_t index, const char* name) {
    auto* remove = linkButton(QStringLiteral("Remove"), [this, &rows, index] {
        // The index was fixed when the row was made. If the list has shrunk since then, erasing at
        // that place would run past its end.
        if (index >= rows.size()) return;
        // Erasing moves the later entries down by one: with three rows, removing row 1 turns entry
        // 2 into entry 1, while its widgets still hold index 2. The rowsChanged call has to lead
        // to showRows, or further typing would reach the wrong entry.
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
        _rowsChanged();
    });
    remove->setObjectName(QString::fromLatin1(name));
    layout->addWidget(remove, 0, Qt::AlignBottom);
}

// The index must be below the number of plugins; nothing checks it here, and the loop in showRows
// keeps to it. `row` is read just while the widgets are built. The handlers look the entry up
// again by index, as adding a row can move the vector's storage and leave a kept reference
// dangling.
QWidget* ScriptSettingsPage::pluginRow(std::size_t index) {
    const ScriptPluginRow& row = _form.plugins[index];
    auto* line = new QWidget;
    auto* layout = script_view::rowIn(line);
    auto* name = pageLineField("pluginName", QStringLiteral("Name in the script"));
    name->setPlaceholderText(QStringLiteral("DB"));
    name->setInputMethodHints(Qt::ImhUppercaseOnly);
    name->setText(row.name);
    connect(name, &QLineEdit::textEdited, this, [this, index, name](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText puts the caret at the end, so its place is noted and restored. Typing x
            // between the letters of DB gives DxB with the caret at 2; the field then shows DXB
            // with the caret at 2 again. The setText here does not send textEdited, so the handler
            // does not call itself.
            const int at = name->cursorPosition();
            name->setText(upper);
            name->setCursorPosition(at);
        }
        if (index < _form.plugins.size()) _form.plugins[index].name = upper;
    });
    addPart(layout, QStringLiteral("Name in the script"), name, 150, 10);
    std::vector<PickItem<std::string>> items;
    // A manifest may name a kind that is not on offer. It then gets an item of its own at the top,
    // labelled with its bare id, so the drop-down can show the stored value. With ssh and db on
    // offer and a row of kind ftp, the items are ftp, ssh, db.
    const bool known = std::any_of(_kinds.begin(), _kinds.end(), [&](const Named& kind) { return kind.id == row.kind; });
    if (!known) items.push_back({row.kind, pageText(row.kind)});
    for (const auto& kind : _kinds) items.push_back({kind.id, pageText(kind.name)});
    // Picking a kind changes one entry in place and leaves the number of rows as it was, so
    // rowsChanged is not called.
    auto* pick = Pick::make<std::string>(row.kind, std::move(items), [this, index](std::string kind) {
        if (index < _form.plugins.size()) _form.plugins[index].kind = kind;
    });
    pick->setObjectName(QStringLiteral("pluginKind"));
    pick->setAccessibleName(QStringLiteral("Kind of plugin"));
    addPart(layout, QStringLiteral("Kind of plugin"), pick, std::nullopt, 6);
    endWithRemove(layout, _form.plugins, index, "removePlugin");
    return line;
}

// Works as pluginRow does: the index must be in range, `row` serves the building alone, and each
// handler checks the index before it writes into the form.
QWidget* ScriptSettingsPage::paramRow(std::size_t index) {
    const ScriptParamRow& row = _form.params[index];
    auto* line = new QWidget;
    auto* layout = script_view::rowIn(line);
    auto* name = pageLineField("argumentName", QStringLiteral("Name"));
    name->setText(row.name);
    name->setCursorPosition(0);
    connect(name, &QLineEdit::textEdited, this, [this, index](const QString& text) {
        if (index < _form.params.size()) _form.params[index].name = text;
    });
    addPart(layout, QStringLiteral("Name"), name, 130, 10);
    std::vector<PickItem<std::string>> types;
    for (const auto& type : kScriptArgumentTypes) types.push_back({type, pageText(type)});
    auto* pick = Pick::make<std::string>(row.type, std::move(types), [this, index](std::string type) {
        if (index < _form.params.size()) _form.params[index].type = type;
    });
    pick->setObjectName(QStringLiteral("argumentType"));
    pick->setAccessibleName(QStringLiteral("Type"));
    addPart(layout, QStringLiteral("Type"), pick, 120, 10);
    auto* description = pageLineField("argumentDescription", QStringLiteral("What it is"));
    description->setText(row.description);
    // A field filled for reading shows its text from the start, not the end the caret was left at.
    description->setCursorPosition(0);
    connect(description, &QLineEdit::textEdited, this, [this, index](const QString& text) {
        if (index < _form.params.size()) _form.params[index].description = text;
    });
    addPart(layout, QStringLiteral("What it is"), description, std::nullopt, 6);
    auto* required = new CheckBox(QStringLiteral("Required"));
    required->setObjectName(QStringLiteral("argumentRequired"));
    required->setChecked(row.required);
    required->setStyleSheet(QStringLiteral("QCheckBox { font-size: 12px; margin-bottom: 2px; }"));
    // Connected after setChecked above, so filling the box does not run the handler.
    connect(required, &QCheckBox::toggled, this, [this, index](bool on) {
        if (index < _form.params.size()) _form.params[index].required = on;
    });
    layout->addWidget(required, 0, Qt::AlignBottom);
    layout->addSpacing(6);
    endWithRemove(layout, _form.params, index, "removeArgument");
    return line;
}

// Makes every row anew instead of patching the old ones, which gives each handler an index that
// fits the vectors as they are now. A field being typed in is replaced as well, and the new one
// starts without its focus or caret.
void ScriptSettingsPage::showRows(const Json* env) {
    emptyLayout(_pluginRows);
    for (std::size_t i = 0; i < _form.plugins.size(); ++i) _pluginRows->addWidget(pluginRow(i));
    emptyLayout(_paramRows);
    for (std::size_t i = 0; i < _form.params.size(); ++i) _paramRows->addWidget(paramRow(i));
    emptyLayout(_secretsSlot);
    // The slot was emptied just above, so secrets shown earlier go away when `env` is null, not an
    // object or empty, and no heading is left standing over nothing.
    if (!env || !env->is_object() || env->empty()) return;
    QStringList entries;
    // An env of TOKEN with the value API_KEY shows as "TOKEN ← API_KEY"; scriptValueText drops the
    // quotes a JSON string would have. Several entries are joined with a dot between them.
    for (const auto& [name, from] : env->items()) entries << pageText(name) + QStringLiteral(" ← ") + pageText(scriptValueText(from));
    _secretsSlot->addWidget(groupName(QStringLiteral("Secrets")));
    auto* said = hint(entries.join(QStringLiteral(" · ")) + QStringLiteral(" — set them under Settings → Secrets."));
    said->setObjectName(QStringLiteral("secretsHint"));
    said->setWordWrap(true);
    _secretsSlot->addWidget(said);
}

// ---- the code page ----

ScriptCodePage::ScriptCodePage(std::function<void(std::string)> chosen, std::function<void()> edited) {
    auto* column = script_view::columnIn(this);
    auto* fileRow = new QWidget;
    auto* row = rowIn(fileRow, 10);
    // Made once: the files of each load are shown in this same drop-down.
    _filePick = Pick::make<std::string>(std::nullopt, {}, std::move(chosen));
    _filePick->setObjectName(QStringLiteral("filePick"));
    _filePick->setAccessibleName(QStringLiteral("File"));
    row->addWidget(labelled({.label = QStringLiteral("File"), .child = _filePick}), 1, Qt::AlignBottom);
    _dirtyTag = tag(QStringLiteral("Not saved"), TagTone::warn);
    _dirtyTag->setObjectName(QStringLiteral("notSaved"));
    // The row sets its children on its bottom line. This wrapper's bottom margin of 8 lifts the
    // tag above that line, beside the drop-down instead of under it.
    auto* raised = new QWidget;
    auto* raise = new QVBoxLayout(raised);
    raise->setContentsMargins(0, 0, 0, 8);
    raise->addWidget(_dirtyTag);
    row->addWidget(raised, 0, Qt::AlignBottom);
    column->addWidget(fileRow);
    column->addSpacing(10);

    const ScriptDialogColors colors = themeColors().scripts;
    _editorBox = new EditorBox;
    _editorBox->setObjectName(QStringLiteral("codeBox"));
    // A QWidget subclass with no paintEvent of its own draws a style sheet's background and border
    // only when this attribute is set.
    _editorBox->setAttribute(Qt::WA_StyledBackground, true);
    _editorBox->setStyleSheet(QStringLiteral("#codeBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                  .arg(sheetColor(colors.editorFill), sheetColor(colors.editorBorder)));
    auto* inBox = script_view::columnIn(_editorBox);
    // One pixel on each side keeps the editor from covering the box's border.
    inBox->setContentsMargins(1, 1, 1, 1);
    _editor = new ScriptCodeEditor;
    // Tied to the editor's document. setPlainText refills that same document, so one highlighter
    // serves every file shown.
    _highlighter = new ScriptHighlighter(_editor->document(), colors);
    inBox->addWidget(_editor);
    // The same 200 is the floor for the maximum in showDirty; change them together. Between the
    // two, the Expanding policy lets the box take the page's spare height.
    _editorBox->setMinimumHeight(200);
    _editorBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(_editorBox, 1);
    // This also fires when showCode or clear replaces the text, so `edited` is told of loaded text
    // as well as typed text.
    connect(_editor, &QPlainTextEdit::textChanged, this, [edited = std::move(edited)] { edited(); });
}

void ScriptCodePage::showFiles(const std::vector<std::string>& files, const std::string& current) {
    std::vector<PickItem<std::string>> items;
    for (const auto& file : files) items.push_back({file, pageText(file)});
    _filePick->present<std::string>(current, std::move(items));
}

void ScriptCodePage::showCode(Language language, const QString& text) {
    // The language goes in first, so the new text is not coloured by the rules of the file shown
    // before.
    _highlighter->setLanguage(language);
    _editor->setPlainText(text);
}

// The highlighter keeps its language, so language() still gives that of the last file shown.
void ScriptCodePage::clear() { _editor->setPlainText(QString()); }

void ScriptCodePage::setReadOnly(bool readOnly) { _editor->setReadOnly(readOnly); }

void ScriptCodePage::showDirty(bool dirty, bool editorShown) {
    _dirtyTag->setVisible(dirty);
    _editorBox->setVisible(editorShown);
    // Half the window's height, but not under 200: a window 900 high allows 450, one 300 high
    // still allows 200. The limit is worked out in this call alone, so after a resize it stays as
    // it was until the next call.
    if (QWidget* window = this->window()) _editorBox->setMaximumHeight(std::max(200, window->height() / 2));
}

QString ScriptCodePage::code() const { return codeTextOf(*_editor->document()); }

Language ScriptCodePage::language() const { return _highlighter->language(); }

}  // namespace velka::app
