#pragma once
// The script dialog: one script of the board, edited in place. Its settings tab edits the
// manifest as a form, its code tab edits one file at a time in an editor coloured by the
// core's highlighter, its runs tab lists past runs and shows the log of the one picked. Every
// change is saved to the board through the operations the opener gives it; the dialog returns
// nothing. The shared library ("__lib") shows its code only, read-only.

#include "base/json.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/script_dialog_state.hpp"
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
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velka::app {

class ScriptCodePage;
class ScriptSettingsPage;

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
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines on screen keep their shaped glyphs from one drawing to the next; those that
    // left the screen let go of them.
    void keepShapesOnScreen();

    // The first and the last line whose glyphs are kept; cursors, so they follow edits.
    QTextCursor _keptFrom;
    QTextCursor _keptTo;
};

// ---- the dialog ----

// What the script dialog asks of the board, made by its opener. Each call answers none when no
// board is there to ask; the dialog then answers as a board that has nothing would.
struct ScriptOperations {
    // "scripts:load": the script, or none when the board does not have it.
    std::function<std::optional<QFuture<std::optional<LoadedScript>>>(std::string id)> load;
    // "scripts:file": one file's text.
    std::function<std::optional<QFuture<Json>>(std::string id, std::string file)> file;
    // "scripts:save": only what changed, the files or the manifest.
    std::function<std::optional<QFuture<Json>>(std::string id, Json changes)> save;
    // "scripts:run": one run's record and log.
    std::function<std::optional<QFuture<Json>>(std::string id, std::string runId)> run;
};

// Opens the dialog on the script over the window of `context`; completes when it closes.
// `kinds` are the kinds a plug-in role may take (the board's plug-in templates).
QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, ScriptOperations operations);

class ScriptDialog final : public QWidget {
    Q_OBJECT

public:
    ScriptDialog(DialogHandle<bool> handle, std::vector<Named> kinds, std::string id, ScriptOperations operations,
                 QWidget* parent = nullptr);
    ~ScriptDialog() override;

    DialogFrame* makeFrame(QWidget* parent);
    // The dialog inside a frame or route, or none.
    static ScriptDialog* in(QWidget* widget);

    // What the state holds now.
    const ScriptDialogState& state() const { return _state; }
    const std::optional<LoadedScript>& loaded() const { return _state.loaded(); }
    ScriptTab tab() const { return _state.tab(); }
    const QString& error() const { return _state.error(); }
    const QString& noteText() const { return _state.note(); }
    bool busy() const { return _state.busy(); }
    const ScriptForm& form() const { return _state.form(); }
    const std::string& currentFile() const { return _state.currentFile(); }
    QString code() const;
    const QString& savedCode() const { return _state.savedCode(); }
    bool dirty() const { return _state.dirty(code()); }
    bool readOnly() const { return _state.readOnly(); }
    const std::optional<Json>& openRun() const { return _state.openRun(); }
    Language language() const;
    // Whether a load (the first, or one after a settings save) is answered.
    int loads() const { return _state.loads(); }

    // The person's doings.
    void showTab(ScriptTab tab);
    void chooseFile(const std::string& name);
    void saveCode();
    void saveSettings();
    void openRunOf(const ScriptRun& run);

    // The views, for the tests and the pictures.
    ScriptCodeEditor* editor() const;
    ScriptHighlighter* highlighter() const;
    QLineEdit* nameField() const;
    QLineEdit* timeField() const;
    QLineEdit* lockField() const;
    QPlainTextEdit* descriptionField() const;
    QCheckBox* writesBox() const;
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
    void openFile(std::string name);
    // Shows the state again.
    void redraw();
    void redrawCode();
    void rebuildRows();
    void rebuildRuns();
    void rebuildFilePick();
    void rebuildStrip();
    QWidget* buildRunsPage();
    bool open() const { return _handle.open(); }

    DialogHandle<bool> _handle;
    ScriptOperations _operations;
    ScriptDialogState _state;

    QPointer<DialogFrame> _frame;
    QWidget* _strip = nullptr;
    QWidget* _pages = nullptr;
    ScriptSettingsPage* _settings = nullptr;
    ScriptCodePage* _code = nullptr;
    QWidget* _settingsPage = nullptr;
    QWidget* _runsPage = nullptr;
    QLabel* _noteLabel = nullptr;
    QVBoxLayout* _runsColumn = nullptr;
    std::vector<QWidget*> _tabEntries;
    QPointer<QMessageBox> _question;
    QPushButton* _saveSettingsButton = nullptr;
    QPushButton* _saveCodeButton = nullptr;
};

}  // namespace velka::app
