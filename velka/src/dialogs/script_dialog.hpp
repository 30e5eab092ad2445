#pragma once
// The script dialog: one script of the board, edited in place. Its settings tab edits the
// manifest as a form, its code tab edits one file at a time in an editor coloured by the
// core's highlighter, its runs tab lists past runs and shows the log of the one picked. Every
// change is saved to the board from inside the dialog; the dialog returns nothing. The shared
// library ("__lib") shows its code only, read-only.

#include "base/json.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/vault_dialog.hpp"
#include "formats/highlight.hpp"
#include "formats/script_listings.hpp"
#include "theme/theme.hpp"

#include <QFuture>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

class QPushButton;
class QVBoxLayout;

namespace velka::app {

class Pick;
class Scope;

// ---- the editor ----

// Colours a document by the core's highlighter over its whole text, so a token that crosses
// lines (a string of three quotes) colours every line it covers. The text is cut afresh after
// each change, and only the lines whose colours changed are drawn again.
class ScriptHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT

public:
    ScriptHighlighter(QTextDocument* document, const ScriptDialogColors& colors = {});
    ~ScriptHighlighter() override;

    Language language() const { return _language; }
    // Colours the whole text anew in the language.
    void setLanguage(Language language);
    // The kind of the token at a position of the document's text, as last cut.
    TokenKind kindAt(int position);
    const QTextCharFormat& formatOf(TokenKind kind) const { return _formats[static_cast<std::size_t>(kind)]; }

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Span {
        int start = 0;
        int length = 0;
        TokenKind kind = TokenKind::plain;
    };
    // A text cut into lines: each line's colour runs, and whether it starts inside a token that
    // began on an earlier line.
    struct Lines {
        std::vector<std::vector<Span>> spans;
        std::vector<char> continued;
    };
    Lines scan(const QString& text) const;
    void cut();
    void changed(int from, int removed, int added);
    void catchUp();
    static int stateOf(const std::vector<Span>& spans);

    Language _language = Language::text;
    bool _stale = true;
    // Per block, in order: the colour runs of its text, whether it starts inside a token, and
    // what its colours add up to (kept as the block's state once it is coloured).
    std::vector<std::vector<Span>> _blocks;
    std::vector<char> _continued;
    std::vector<int> _states;
    // The blocks whose colours the last change may have changed.
    int _dirtyFrom = 0;
    int _dirtyTo = 0;
    std::array<QTextCharFormat, 7> _formats;
};

// The document's text as it will be saved: block ends as "\n", every other character as typed.
QString codeTextOf(const QTextDocument& document);

// A plain editor of several lines whose Tab (and Shift+Tab) puts four blanks in place of the
// selection, unless it is read-only.
class ScriptCodeEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ScriptCodeEditor(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// ---- the form ----

enum class ScriptTab { settings, code, runs };

// One plug-in role of the script: its name in the script and the id of its kind of plug-in.
struct ScriptPluginRow {
    QString name;
    std::string kind;
};

// One argument a bot passes.
struct ScriptParamRow {
    QString name;
    std::string type = "string";
    QString description;
    bool required = false;
};

// The settings tab's values as typed.
struct ScriptForm {
    QString name;
    QString description;
    QString timeLimit = QStringLiteral("10");
    QString lock;
    bool writes = false;
    std::vector<ScriptPluginRow> plugins;
    std::vector<ScriptParamRow> params;
};

inline const std::vector<std::string> kScriptArgumentTypes = {"string", "number", "boolean", "string[]", "object[]"};

// The form as a manifest reads into it; `id` stands in for a missing name and lock.
ScriptForm scriptFormOf(const Json& manifest, const std::string& id);
// The time limit as saved: a whole number (a sign and decimal digits, or hexadecimal digits
// after "0x"), 10 when it does not read, held within 1 to 1048576.
int timeLimitOf(const QString& typed);
// The sentence that refuses the form, or none.
std::optional<QString> scriptFormProblem(const ScriptForm& form);
// The loaded manifest with the form's keys set; keys the form does not know stay as loaded
// and in place.
Json manifestWithForm(const Json& loaded, const ScriptForm& form, const std::string& id);
// The manifest keys the form sets ("name", "description", "writes", "timeoutMinutes", "lock",
// "plugins", "params") whose value the form as typed changes from the form as read from `read`.
std::vector<std::string> editedManifestKeys(const Json& read, const ScriptForm& readForm, const ScriptForm& form,
                                            const std::string& id);
// The manifest as the board holds it `now`, with the form's keys set where the form is the
// one to say: a key the person edited, and a key the board still holds as it was `read`. A key
// changed on the board since (a "script.json" saved on the code tab, another window's save)
// that the person left alone keeps the board's value; keys the form does not know stay as now.
Json manifestOverBoard(const Json& read, const ScriptForm& readForm, const ScriptForm& form, const Json& now,
                       const std::string& id);

// ---- the dialog ----

// Opens the dialog on the script over the window of `context`; completes when it closes.
// `kinds` are the kinds a plug-in role may take (the board's plug-in templates).
QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, BoardApiSource api);
QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, Scope& scope);

class ScriptDialog final : public QWidget {
    Q_OBJECT

public:
    ScriptDialog(DialogHandle<bool> handle, std::vector<Named> kinds, std::string id, BoardApiSource api,
                 QWidget* parent = nullptr);
    ~ScriptDialog() override;

    DialogFrame* makeFrame(QWidget* parent);
    // The dialog inside a frame or route, or none.
    static ScriptDialog* in(QWidget* widget);

    // What the state holds now.
    const std::optional<LoadedScript>& loaded() const { return _loaded; }
    ScriptTab tab() const { return _tab; }
    const QString& error() const { return _error; }
    const QString& noteText() const { return _note; }
    bool busy() const { return _busy; }
    const ScriptForm& form() const { return _form; }
    const std::string& currentFile() const { return _currentFile; }
    QString code() const;
    const QString& savedCode() const { return _savedCode; }
    bool dirty() const;
    bool readOnly() const { return _loaded && _loaded->readOnly; }
    const std::optional<Json>& openRun() const { return _openRun; }
    Language language() const;
    // Whether a load (the first, or one after a settings save) is answered.
    int loads() const { return _loads; }

    // The person's doings.
    void showTab(ScriptTab tab);
    void chooseFile(const std::string& name);
    void saveCode();
    void saveSettings();
    void openRunOf(const ScriptRun& run);

    // The views, for the tests and the pictures.
    ScriptCodeEditor* editor() const { return _editor; }
    ScriptHighlighter* highlighter() const { return _highlighter; }
    QLineEdit* nameField() const { return _nameField; }
    QLineEdit* timeField() const { return _timeField; }
    QLineEdit* lockField() const { return _lockField; }
    QPlainTextEdit* descriptionField() const { return _descriptionField; }
    QCheckBox* writesBox() const { return _writesBox; }
    // The tab strip's entry texts, left to right; empty while no script is loaded.
    QStringList tabTexts() const;
    // The open question of a file switch, or none.
    QMessageBox* leaveQuestion() const { return _question; }
    QPushButton* settingsSaveButton() const { return _saveSettingsButton; }
    QPushButton* codeSaveButton() const { return _saveCodeButton; }

private:
    void load();
    void takeLoad(std::optional<LoadedScript> answer);
    // Reads the manifest again after the code tab saved it, and shows it on the settings tab.
    void refreshManifest();
    void takeManifest(const Json& now);
    void openFile(std::string name);
    void takeSave(Json answer, bool settings);
    // Shows the state again; rebuilds the rows only when asked.
    void redraw();
    void redrawCode();
    void rebuildRows();
    void rebuildRuns();
    void rebuildFilePick();
    void rebuildStrip();
    QWidget* buildSettingsPage();
    QWidget* buildCodePage();
    QWidget* buildRunsPage();
    QWidget* pluginRow(std::size_t index);
    QWidget* paramRow(std::size_t index);
    // Ends a line of the plug-ins' or the arguments' list with the "Remove" link that takes its
    // entry out of `rows`.
    template <class Row>
    void endWithRemove(QHBoxLayout* layout, std::vector<Row>& rows, std::size_t index, const char* name);
    std::shared_ptr<BoardApi> api() const { return _api ? _api() : nullptr; }
    bool open() const { return _handle.open(); }

    DialogHandle<bool> _handle;
    std::vector<Named> _kinds;
    std::string _id;
    BoardApiSource _api;

    std::optional<LoadedScript> _loaded;
    ScriptTab _tab = ScriptTab::settings;
    QString _error;
    QString _note;
    bool _busy = false;
    ScriptForm _form;
    // The form as the manifest it was read from (`_loaded->json`) gives it: what the person
    // changed is what differs from it.
    ScriptForm _formRead;
    std::string _currentFile;
    QString _savedCode;
    // Save stays off while the editor holds no answer for the current file, so no file's text
    // is ever saved under another file's name.
    bool _codeIsCurrent = false;
    std::optional<Json> _openRun;
    int _loads = 0;
    // Numbers each file request, so only the last chosen file's text lands.
    int _fileAsk = 0;

    QPointer<DialogFrame> _frame;
    QWidget* _strip = nullptr;
    QWidget* _pages = nullptr;
    QWidget* _settingsPage = nullptr;
    QWidget* _codePage = nullptr;
    QWidget* _runsPage = nullptr;
    QLabel* _noteLabel = nullptr;
    QLineEdit* _nameField = nullptr;
    QLineEdit* _timeField = nullptr;
    QLineEdit* _lockField = nullptr;
    QPlainTextEdit* _descriptionField = nullptr;
    QCheckBox* _writesBox = nullptr;
    QVBoxLayout* _pluginRows = nullptr;
    QVBoxLayout* _paramRows = nullptr;
    QVBoxLayout* _secretsSlot = nullptr;
    QVBoxLayout* _runsColumn = nullptr;
    QWidget* _fileRow = nullptr;
    QWidget* _fileSlot = nullptr;
    Pick* _filePick = nullptr;
    std::vector<QWidget*> _tabEntries;
    QWidget* _dirtyTag = nullptr;
    QWidget* _editorBox = nullptr;
    ScriptCodeEditor* _editor = nullptr;
    ScriptHighlighter* _highlighter = nullptr;
    QPointer<QMessageBox> _question;
    QPushButton* _saveSettingsButton = nullptr;
    QPushButton* _saveCodeButton = nullptr;
};

}  // namespace velka::app
