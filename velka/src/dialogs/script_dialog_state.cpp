/*
 * Keeps what the script dialog knows apart from its widgets: the loaded script, the form as read
 * and as typed, the open file's saved text and whether a save is under way. scriptFormOf turns a
 * manifest into a form and manifestWithForm turns it back; comparing two forms through that
 * conversion shows which keys the person changed. takeLoad comes first, then startFile and
 * fileArrived for each file. sendCode and sendSettings mark the state busy, and codeSaved or
 * settingsSaved must follow with the answer to release it. Settings are merged key by key with the
 * board's current manifest, so changes saved elsewhere survive.
 */
#include "dialogs/script_dialog_state.hpp"

#include "dialogs/dialog_inputs.hpp"

#include <algorithm>

namespace velka::app {

namespace {

constexpr const char* kLibraryId = "__lib";
constexpr int kLeastMinutes = 1;
constexpr int kMostMinutes = 1048576;
// Used for text that does not read as a number. scriptFormOf shows the same value as the text "10"
// when a manifest has no limit, so change both together.
constexpr int kDefaultMinutes = 10;
// The keys the form owns. manifestWithForm has to write each of them, because the comparisons
// below read them with at(), which throws on a missing key. Other keys, such as env, pass through
// untouched.
constexpr const char* kFormKeys[] = {"name", "description", "writes", "timeoutMinutes", "lock", "plugins", "params"};
// The manifest the code tab edits as a file.
constexpr std::string_view kManifestFile = "script.json";

QString fromBoard(const std::string& text) { return QString::fromStdString(text); }

// The value at the key as text, or none when it is missing or null.
std::optional<std::string> manifestTextAt(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return scriptValueText(*value);
}

// Plain capitals, digits and underscores, starting with a capital: DB and DB_2 read, while 2DB,
// _DB, Db and an empty name do not.
bool pluginNameReads(const QString& name) {
    if (name.isEmpty() || !(name[0] >= QLatin1Char('A') && name[0] <= QLatin1Char('Z'))) return false;
    for (const QChar c : name)
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              c == QLatin1Char('_')))
            return false;
    return true;
}

}  // namespace

// ---- the form ----

std::string scriptValueText(const Json& value) {
    // A string comes without its quotes and other values as compact JSON, so the number 30 and the
    // string "30" both show as 30.
    if (value.is_string()) return value.get<std::string>();
    return dumpCompact(value);
}

// Fills the gaps a manifest may have: a missing or null name or lock becomes the script's id, the
// limit becomes 10 and an argument's type becomes string. Since a missing key and its default give
// the same form, showing a sparse manifest does not count as an edit.
ScriptForm scriptFormOf(const Json& manifest, const std::string& id) {
    ScriptForm form;
    form.name = fromBoard(manifestTextAt(manifest, "name").value_or(id));
    form.description = fromBoard(manifestTextAt(manifest, "description").value_or(""));
    form.writes = isTrue(manifest, "writes");
    form.timeLimit = fromBoard(manifestTextAt(manifest, "timeoutMinutes").value_or("10"));
    form.lock = fromBoard(manifestTextAt(manifest, "lock").value_or(id));
    if (const Json* plugins = field(manifest, "plugins"); plugins && plugins->is_object())
        for (const auto& [name, kind] : plugins->items()) form.plugins.push_back({fromBoard(name), scriptValueText(kind)});
    if (const Json* params = field(manifest, "params"); params && params->is_array())
        for (const Json& item : *params) {
            // An item that is not an object has no keys to read and gets no row.
            if (!item.is_object()) continue;
            form.params.push_back({.name = fromBoard(manifestTextAt(item, "name").value_or("")),
                                   .type = manifestTextAt(item, "type").value_or("string"),
                                   .description = fromBoard(manifestTextAt(item, "description").value_or("")),
                                   .required = isTrue(item, "required")});
        }
    return form;
}

// The result lies between 1 and 1048576 whatever was typed. Empty text, a lone sign or a stray
// character gives 10, so "2.5" and "12a" both become 10; "0" and "-5" are raised to 1.
int timeLimitOf(const QString& typed) {
    const std::string text = trimmedText(typed).toStdString();
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    int base = 10;
    // The prefix counts only with something after it. "0x1F" is read as 1 * 16 + 15 = 31, while a
    // bare "0x" stays decimal, fails at the x and gives 10.
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        rest.remove_prefix(2);
    }
    if (rest.empty()) return kDefaultMinutes;
    long long value = 0;
    bool tooLarge = false;
    for (const char c : rest) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return kDefaultMinutes;
        // Past the most a limit may be, the digits still have to read; the value no longer matters.
        if (!tooLarge) {
            // The value is at most 1048576 before this step, so it can reach 16777231 at the most
            // and does not overflow however many digits follow.
            value = value * base + digit;
            if (value > kMostMinutes) tooLarge = true;
        }
    }
    if (tooLarge) return negative ? kLeastMinutes : kMostMinutes;
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, kLeastMinutes, kMostMinutes));
}

// Gives the first problem found, or none. A plugin row with a blank name passes, since
// manifestWithForm leaves such rows out.
std::optional<QString> scriptFormProblem(const ScriptForm& form) {
    if (trimmedText(form.name).isEmpty()) return QStringLiteral("A script needs a name.");
    for (const auto& row : form.plugins) {
        const QString name = trimmedText(row.name);
        if (!name.isEmpty() && !pluginNameReads(name))
            return QStringLiteral("A plugin's name in the script is capitals, numbers and _, like DB.");
    }
    return std::nullopt;
}

Json manifestWithForm(const Json& loaded, const ScriptForm& form, const std::string& id) {
    // Starts from the loaded manifest so that keys the form does not show are kept. Anything but
    // an object is replaced by an empty one, as keys cannot be set on it.
    Json manifest = loaded.is_object() ? loaded : Json::object();
    manifest["name"] = trimmedText(form.name).toStdString();
    manifest["description"] = trimmedText(form.description).toStdString();
    manifest["writes"] = form.writes;
    // Stored as a number, so "0x1F" and "31" typed in the field give the same manifest.
    manifest["timeoutMinutes"] = timeLimitOf(form.timeLimit);
    const QString lock = trimmedText(form.lock);
    manifest["lock"] = lock.isEmpty() ? id : lock.toStdString();
    // Rows that share a name fold into one and the last kind wins: DB as ssh, API as http, then DB
    // as mysql gives DB as mysql followed by API as http.
    Json plugins = Json::object();
    for (const auto& row : form.plugins) {
        const QString name = trimmedText(row.name);
        // An ordered map keeps a replaced name in its first place.
        if (!name.isEmpty()) plugins[name.toStdString()] = row.kind;
    }
    manifest["plugins"] = std::move(plugins);
    // Arguments form a list, so their order is kept and two with the same name both stay.
    Json params = Json::array();
    for (const auto& row : form.params) {
        const QString name = trimmedText(row.name);
        if (name.isEmpty()) continue;
        params.push_back(Json{{"name", name.toStdString()},
                              {"type", row.type},
                              {"description", row.description.toStdString()},
                              {"required", row.required}});
    }
    manifest["params"] = std::move(params);
    return manifest;
}

// Both forms are laid over the same manifest, so any difference comes from the form. Comparing the
// converted values rather than the typed text means that "10 " in place of "10" is no edit.
std::vector<std::string> editedManifestKeys(const Json& read, const ScriptForm& readForm, const ScriptForm& form,
                                            const std::string& id) {
    const Json before = manifestWithForm(read, readForm, id);
    const Json after = manifestWithForm(read, form, id);
    std::vector<std::string> keys;
    for (const char* key : kFormKeys)
        if (before.at(key) != after.at(key)) keys.push_back(key);
    return keys;
}

Json manifestOverBoard(const Json& read, const ScriptForm& readForm, const ScriptForm& form, const Json& now,
                       const std::string& id) {
    // A merge of three versions: the manifest as read, as typed and as the board has it now. If
    // the lock was a when read and is b on the board, and the person changed just the name, the
    // result has the typed name and keeps lock b.
    const Json typed = manifestWithForm(read, form, id);
    const auto edited = editedManifestKeys(read, readForm, form, id);
    const Json readObject = read.is_object() ? read : Json::object();
    Json manifest = now.is_object() ? now : Json::object();
    for (const char* key : kFormKeys) {
        const bool byPerson = std::find(edited.begin(), edited.end(), key) != edited.end();
        const Json* was = field(readObject, key);
        // Points into the manifest being built, and adding a key can move its contents. It is
        // looked up anew for each key and not used after the write below.
        const Json* is = field(manifest, key);
        // Missing on both sides counts as unchanged, so a key the manifest lacked is written with
        // the form's default, such as a limit of 10.
        const bool unchanged = (was == nullptr && is == nullptr) || (was && is && *was == *is);
        // A key already present keeps its place; a missing one is added at the end, in order.
        if (byPerson || unchanged) manifest[key] = typed.at(key);
    }
    return manifest;
}

// ---- what the saves send ----

Json ScriptCodeSend::changes() const {
    Json files = Json::object();
    files[file] = text.toStdString();
    return Json{{"files", files}};
}

Json ScriptSettingsSend::changes(const Json& now, const std::string& id) const {
    // The form's changes go onto the manifest as the board holds it now: what the code tab or
    // another window saved since the form was read stays, unless the person changed it here.
    return Json{{"json", manifestOverBoard(read, readForm, form, now, id)}};
}

// ---- the state ----

QString ScriptDialogState::title(const QString& typedName) const {
    if (!_loaded) return QStringLiteral("Script");
    if (_loaded->id == kLibraryId) return QStringLiteral("Shared script code");
    return typedName.isEmpty() ? fromBoard(_id) : typedName;
}

// The pointer leads into the loaded manifest and goes stale once takeLoad or takeManifest replaces
// it. A missing env, an empty one and one that is not an object all give null.
const Json* ScriptDialogState::env() const {
    const Json* env = _loaded && _loaded->json ? field(*_loaded->json, "env") : nullptr;
    return env && env->is_object() && !env->empty() ? env : nullptr;
}

// Takes a load, or none for a failed one, and returns the file to open first: main.py if there is
// one, else the first listed, else an empty name.
std::string ScriptDialogState::takeLoad(std::optional<LoadedScript> answer) {
    // Copied before the next line moves the answer away.
    const Json manifest = answer && answer->json ? *answer->json : Json::object();
    _loaded = std::move(answer);
    _error = _loaded ? QString() : QStringLiteral("Could not read %1 from the board.").arg(fromBoard(_id));
    _form = scriptFormOf(manifest, _id);
    // Both copies start equal, so nothing counts as edited after a load, and unsaved typing from
    // before it is gone.
    _formRead = _form;
    _openRun.reset();
    if (readOnly()) _tab = ScriptTab::code;
    ++_loads;
    if (!_loaded) return {};
    const auto& files = _loaded->files;
    if (std::find(files.begin(), files.end(), "main.py") != files.end()) return "main.py";
    return files.empty() ? std::string() : files.front();
}

int ScriptDialogState::startFile(std::string name) {
    _currentFile = std::move(name);
    // Until fileArrived sets this again, sendCode refuses. Otherwise the text of the file shown
    // before could be saved under the new file's name.
    _codeIsCurrent = false;
    // Each opening gets its own number, even for the same file, and sendCode puts it into the save
    // so that codeSaved can tell whether the answer still belongs to what is open.
    return ++_fileAsk;
}

void ScriptDialogState::fileArrived(const QString& text) {
    _savedCode = text;
    _codeIsCurrent = true;
}

// The current mark stays off since startFile, so the emptied text cannot be saved over the file
// that failed to load.
void ScriptDialogState::fileFailed(QString sentence) {
    _error = std::move(sentence);
    _savedCode = QString();
}

QString ScriptDialogState::refusal(const Json& answer) {
    const Json* error = field(answer, "error");
    return error && !error->is_null() ? fromBoard(scriptValueText(*error)) : QStringLiteral("Not saved.");
}

std::optional<ScriptCodeSend> ScriptDialogState::sendCode(const QString& code) {
    if (!_loaded || _currentFile.empty() || readOnly() || !_codeIsCurrent || _busy) return std::nullopt;
    // One flag covers both kinds of save, so a code save holds back a settings save until its
    // answer is in, and the other way round.
    _busy = true;
    return ScriptCodeSend{.file = _currentFile, .text = code, .ask = _fileAsk};
}

bool ScriptDialogState::codeSaved(const ScriptCodeSend& sent, const Json& answer) {
    _busy = false;
    if (!isTrue(answer, "ok")) {
        // The saved text is left as it was, so what the editor holds still differs from it and can
        // be sent again.
        _error = refusal(answer);
        return false;
    }
    // What was sent is what the board keeps: text typed while it was saving, or another file
    // opened meanwhile, stays unsaved.
    if (lands(sent.ask, sent.file)) _savedCode = sent.text;
    _error = QString();
    _note = fromBoard(sent.file) + QStringLiteral(" saved to the board; the version it replaced is kept.");
    // The settings tab shows the manifest as saved here, not as first loaded.
    return sent.file == kManifestFile;
}

std::optional<ScriptSettingsSend> ScriptDialogState::sendSettings() {
    if (!_loaded || !_loaded->json || _busy) return std::nullopt;
    // Checked before the busy flag is set: a form with a problem leaves its sentence in the error
    // and the state free for the next try.
    if (auto problem = scriptFormProblem(_form)) {
        _error = *problem;
        return std::nullopt;
    }
    _busy = true;
    // Carries the form as read beside the form as typed, because manifestOverBoard needs both to
    // tell the person's edits from the board's.
    return ScriptSettingsSend{.read = *_loaded->json, .readForm = _formRead, .form = _form};
}

// The form as read is not moved forward here. Until takeManifest brings the saved manifest, the
// keys just saved still count as edited.
bool ScriptDialogState::settingsSaved(const Json& answer) {
    _busy = false;
    if (!isTrue(answer, "ok")) {
        _error = refusal(answer);
        return false;
    }
    _error = QString();
    _note = QStringLiteral("Saved to the board. The next run uses it.");
    return true;
}

// Moves the form onto a newer manifest and says whether the rows or secrets shown are out of date.
// Without a loaded manifest it changes nothing and returns false.
bool ScriptDialogState::takeManifest(const Json& now) {
    if (!_loaded || !_loaded->json) return false;
    const ScriptForm saved = scriptFormOf(now, _id);
    // Worked out against the old manifest and the old form as read, so it has to come before both
    // are replaced at the end.
    const auto edited = editedManifestKeys(*_loaded->json, _formRead, _form, _id);
    auto left = [&edited](const char* key) { return std::find(edited.begin(), edited.end(), key) == edited.end(); };
    // What the person changed on the tab and has not saved stays as typed; the rest shows the
    // manifest as saved.
    if (left("name")) _form.name = saved.name;
    if (left("timeoutMinutes")) _form.timeLimit = saved.timeLimit;
    if (left("lock")) _form.lock = saved.lock;
    if (left("description")) _form.description = saved.description;
    if (left("writes")) _form.writes = saved.writes;
    // Taken after the single fields and before the rows change, over the same manifest as
    // rowsAfter, so the two differ only by the rows put in between.
    const Json rowsBefore = manifestWithForm(*_loaded->json, _form, _id);
    if (left("plugins")) _form.plugins = saved.plugins;
    if (left("params")) _form.params = saved.params;
    const Json rowsAfter = manifestWithForm(*_loaded->json, _form, _id);
    const Json* envBefore = field(*_loaded->json, "env");
    const Json* envNow = field(now, "env");
    // Past the first test both pointers are null or both are set, so a set envBefore means envNow
    // can be read too. The comparison must be done before the loaded manifest is replaced, as
    // envBefore points into it.
    const bool envChanged = (envBefore == nullptr) != (envNow == nullptr) || (envBefore && *envBefore != *envNow);
    _loaded->json = now;
    _formRead = saved;
    return envChanged || rowsBefore.at("plugins") != rowsAfter.at("plugins") || rowsBefore.at("params") != rowsAfter.at("params");
}

// No answer and an answer that is not an object are treated alike: either leaves no open run.
void ScriptDialogState::takeRun(std::optional<Json> run) {
    // A failure closes the log.
    _openRun = run && run->is_object() ? std::move(run) : std::nullopt;
}

}  // namespace velka::app
