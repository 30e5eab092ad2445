#pragma once
// The script dialog's two editing pages. The settings page edits the manifest as a form: it
// writes what the person types into the form it is given and shows a form it is told to. The
// code page holds the file drop-down and the editor; it says which file the person chose and
// shows the file it is given. Neither knows the board: the dialog does the reading and saving.

#include "base/json.hpp"
#include "dialogs/script_dialog_state.hpp"
#include "formats/highlight.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace velka::app {

class Pick;
class ScriptCodeEditor;
class ScriptHighlighter;

namespace script_view {
using app::columnIn;
using app::rowIn;
QWidget* gapOf(int height);
QString monoFamily();
}  // namespace script_view

class ScriptSettingsPage final : public QWidget {
public:
    // Fills fields from the whole form, or only those whose text differs (a caret stays put).
    enum class Fill { all, changed };

    // `form` is what the person's typing changes; `rowsChanged` is told when a row was added or
    // removed. `kinds` are the kinds a plug-in role may take.
    ScriptSettingsPage(std::vector<Named> kinds, ScriptForm& form, std::function<void()> rowsChanged);

    // Shows the form's single fields.
    void showForm(const ScriptForm& form, Fill fill);
    // Makes the plug-in and argument rows of the form again, and the secrets `env` lists (none
    // for no secrets).
    void showRows(const Json* env);

    QLineEdit* nameField() const { return _nameField; }
    QLineEdit* timeField() const { return _timeField; }
    QLineEdit* lockField() const { return _lockField; }
    QPlainTextEdit* descriptionField() const { return _descriptionField; }
    QCheckBox* writesBox() const { return _writesBox; }

private:
    QWidget* pluginRow(std::size_t index);
    QWidget* paramRow(std::size_t index);
    // Ends a line of the plug-ins' or the arguments' list with the "Remove" link that takes its
    // entry out of `rows`.
    template <class Row>
    void endWithRemove(QHBoxLayout* layout, std::vector<Row>& rows, std::size_t index, const char* name);

    std::vector<Named> _kinds;
    ScriptForm& _form;
    std::function<void()> _rowsChanged;
    QLineEdit* _nameField = nullptr;
    QLineEdit* _timeField = nullptr;
    QLineEdit* _lockField = nullptr;
    QPlainTextEdit* _descriptionField = nullptr;
    QCheckBox* _writesBox = nullptr;
    QVBoxLayout* _pluginRows = nullptr;
    QVBoxLayout* _paramRows = nullptr;
    QVBoxLayout* _secretsSlot = nullptr;
};

class ScriptCodePage final : public QWidget {
public:
    // `chosen` is told the file the person picks; `edited` each change of the editor's text.
    ScriptCodePage(std::function<void(std::string)> chosen, std::function<void()> edited);

    // The files in the drop-down, with `current` shown; made once, shown new items in place.
    void showFiles(const std::vector<std::string>& files, const std::string& current);
    // The editor holds `text`, coloured as `language`, or nothing (`clear`).
    void showCode(Language language, const QString& text);
    void clear();
    void setReadOnly(bool readOnly);
    // Whether the "Not saved" tag and the editor show.
    void showDirty(bool dirty, bool editorShown);

    // The editor's text as it will be saved.
    QString code() const;
    Language language() const;
    ScriptCodeEditor* editor() const { return _editor; }
    ScriptHighlighter* highlighter() const { return _highlighter; }

private:
    Pick* _filePick = nullptr;
    QWidget* _dirtyTag = nullptr;
    QWidget* _editorBox = nullptr;
    ScriptCodeEditor* _editor = nullptr;
    ScriptHighlighter* _highlighter = nullptr;
};

}  // namespace velka::app
