#pragma once
// What the script dialog holds while open and the rules between its steps: the form as read
// and as typed, the file in the editor and its text as saved, which answer of the board still
// lands, and what each save sends. No widgets here: the dialog's pages show this state and
// change it only through these rules.

#include "base/json.hpp"
#include "formats/script_listings.hpp"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace velka::app {

// ---- the form ----

enum class ScriptTab { settings, code, runs };

// One plug-in role of the script: its name in the script and the id of its kind of plug-in.
struct ScriptPluginRow {
    QString name;
    std::string kind;
    bool operator==(const ScriptPluginRow&) const = default;
};

// One argument a bot passes.
struct ScriptParamRow {
    QString name;
    std::string type = "string";
    QString description;
    bool required = false;
    bool operator==(const ScriptParamRow&) const = default;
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
    bool operator==(const ScriptForm&) const = default;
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

// A manifest's value as text: a text as it is, anything else in its printed form.
std::string scriptValueText(const Json& value);

// ---- the state ----

// A file save the dialog sent: which file, the text sent, and the file request it was read by.
struct ScriptCodeSend {
    std::string file;
    QString text;
    int ask = 0;
    // What the board is sent: the one file's text.
    Json changes() const;
};

// What a settings save sends once the board's manifest as it stands now is read: the form
// read from `read`, as typed now.
struct ScriptSettingsSend {
    Json read;
    ScriptForm readForm;
    ScriptForm form;
    // What the board is sent: the manifest it holds `now` with the form's own changes on it.
    Json changes(const Json& now, const std::string& id) const;
};

class ScriptDialogState {
public:
    explicit ScriptDialogState(std::string id = {}) : _id(std::move(id)) {}

    const std::string& id() const { return _id; }
    const std::optional<LoadedScript>& loaded() const { return _loaded; }
    ScriptTab tab() const { return _tab; }
    const QString& error() const { return _error; }
    const QString& note() const { return _note; }
    bool busy() const { return _busy; }
    const ScriptForm& form() const { return _form; }
    const ScriptForm& formRead() const { return _formRead; }
    const std::string& currentFile() const { return _currentFile; }
    const QString& savedCode() const { return _savedCode; }
    bool codeIsCurrent() const { return _codeIsCurrent; }
    bool readOnly() const { return _loaded && _loaded->readOnly; }
    const std::optional<Json>& openRun() const { return _openRun; }
    int loads() const { return _loads; }
    int fileAsk() const { return _fileAsk; }
    // Whether the editor's text differs from the current file's as saved.
    bool dirty(const QString& code) const { return code != _savedCode; }
    // The title the dialog shows: the shared library's, the name as typed, else the id.
    QString title(const QString& typedName) const;
    // The manifest's "env" entries, which the settings tab lists as secrets; none when empty.
    const Json* env() const;

    // A load's answer (none: the board does not have it); says which file to open first:
    // "main.py" when there is one, else the first, else none.
    std::string takeLoad(std::optional<LoadedScript> answer);
    void showTab(ScriptTab tab) { _tab = tab; }
    void setError(QString error) { _error = std::move(error); }
    // The person's edit of the form.
    ScriptForm& editForm() { return _form; }

    // The editor is asked for a file: returns the number of the request, so only the last
    // chosen file's answer lands.
    int startFile(std::string name);
    // Whether an answer to request `ask` for `name` is the one the editor waits for.
    bool lands(int ask, const std::string& name) const { return ask == _fileAsk && _currentFile == name; }
    // The file's text is in: it is what the editor holds as saved.
    void fileArrived(const QString& text);
    // The file could not be read: the editor holds no file's text, and Save waits.
    void fileFailed(QString sentence);

    // A code save of the editor's text, or none while it may not be sent (nothing loaded, no
    // file, read-only, the file's text not in yet, a save under way).
    std::optional<ScriptCodeSend> sendCode(const QString& code);
    // The board's answer to a code save; says whether the settings tab should read the
    // manifest again (the file saved was "script.json").
    bool codeSaved(const ScriptCodeSend& sent, const Json& answer);

    // A settings save, or none: nothing loaded, a save under way, or the form refused (its
    // sentence is the error then).
    std::optional<ScriptSettingsSend> sendSettings();
    // The board's answer to a settings save; says whether it was kept (the script is read again).
    bool settingsSaved(const Json& answer);

    // The manifest as the board holds it after the code tab saved it: the form's fields the
    // person left alone take its values. Says whether the plug-in, argument or secrets rows
    // show something else now.
    bool takeManifest(const Json& now);

    // A run's record, or none (its log closes).
    void takeRun(std::optional<Json> run);

private:
    // The sentence a refused save shows.
    static QString refusal(const Json& answer);

    std::string _id;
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
};

}  // namespace velka::app
