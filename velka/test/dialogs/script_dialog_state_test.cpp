// The script dialog's state without widgets or a board: what a load opens first, which file
// answer lands, when each save may be sent and what it sends (only what changed, over the board
// as it stands), how the board's answers are told, and how a manifest saved on the code tab
// fills the fields the person left alone.
#include "dialogs/script_dialog_state.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace velka::app {
namespace script_dialog_state_test {

// The tests count on these values: a time limit of 10, one plugin row and one secret. It has no
// "writes", "lock" or "params", which is why the settings saves below are expected to add them.
const char* const kManifest = R"({"entry": "main.py", "name": "Mailer", "description": "Sends mail", "timeoutMinutes": 10,
                                  "plugins": {"DB": "postgres"}, "env": {"TOKEN": "script.mailer.token"}})";

// A read-only script stands for the shared library: it gets the id __lib and no manifest at all,
// so the manifest argument is ignored for it.
LoadedScript scriptOf(std::vector<std::string> files, bool readOnly = false, const char* manifest = kManifest) {
    return LoadedScript{.id = readOnly ? "__lib" : "mailer",
                        .readOnly = readOnly,
                        .json = readOnly ? std::nullopt : std::optional<Json>(parseJson(manifest)),
                        .files = std::move(files)};
}

// A state loaded with the script, its first file's text in.
ScriptDialogState loadedWith(LoadedScript script, const QString& text = QStringLiteral("print(1)\n")) {
    // Goes through the same steps as a real load: takeLoad names the file to open, startFile gives
    // the request a number, and the text is put in only if that request still counts. With no
    // files the name is empty, and lands() decides.
    ScriptDialogState state("mailer");
    const std::string first = state.takeLoad(std::move(script));
    const int ask = state.startFile(first);
    if (state.lands(ask, first)) state.fileArrived(text);
    return state;
}

TEST(ScriptDialogState, ALoadOpensMainPyElseTheFirstFileAndReadsTheForm) {
    struct Case {
        const char* what;
        std::optional<LoadedScript> answer;
        std::string first;
        QString error;
        ScriptTab tab;
        QString name;
    } cases[] = {
        {"main.py among others", scriptOf({"run.py", "main.py", "script.json"}), "main.py", "", ScriptTab::settings, "Mailer"},
        {"no main.py", scriptOf({"run.py", "script.json"}), "run.py", "", ScriptTab::settings, "Mailer"},
        {"no files", scriptOf({}), "", "", ScriptTab::settings, "Mailer"},
        {"the shared library", scriptOf({"velka_lib.py"}, true), "velka_lib.py", "", ScriptTab::code, "mailer"},
        {"a manifest without a name", scriptOf({"main.py"}, false, R"({"entry": "main.py"})"), "main.py", "",
         ScriptTab::settings, "mailer"},
        {"not on the board", std::nullopt, "", "Could not read mailer from the board.", ScriptTab::settings, "mailer"},
    };
    // The answer is passed as a copy because the title check further down reads it again.
    for (auto& c : cases) {
        ScriptDialogState state("mailer");
        // An empty name means there is no file to ask for, as with a script without files or one
        // the board doesn't have.
        EXPECT_EQ(state.takeLoad(c.answer), c.first) << c.what;
        EXPECT_EQ(state.error(), c.error) << c.what;
        EXPECT_EQ(state.tab(), c.tab) << c.what;
        EXPECT_EQ(state.form().name, c.name) << c.what;
        // Right after a load the form equals what was read from the manifest, so nothing counts as
        // edited yet.
        EXPECT_EQ(state.formRead(), state.form()) << c.what;
        // A load that found nothing is counted as well, so waiting for the count to rise also ends
        // when the read fails.
        EXPECT_EQ(state.loads(), 1) << c.what;
        // The title follows the form's name for an ordinary script, but not for the shared
        // library, whose form name is still "mailer", nor for a script that could not be read.
        EXPECT_EQ(state.title(state.form().name), c.answer && c.answer->readOnly ? "Shared script code"
                                                  : c.answer                       ? c.name
                                                                                   : QStringLiteral("Script"))
            << c.what;
    }
}

// A request is known by its number and its file together. With main.py, run.py and main.py chosen
// in turn, the answer to request 0 names the current file and is still turned away, because
// request 2 is the one that counts.
TEST(ScriptDialogState, OnlyTheAnswerForTheLastChosenFileLands) {
    struct Case {
        const char* what;
        std::vector<std::string> chosen;
        // Which request answers (0 is the first), for which file.
        int answering;
        std::string file;
        bool lands;
    } cases[] = {
        {"the one asked", {"main.py"}, 0, "main.py", true},
        {"an earlier request for another file", {"main.py", "run.py"}, 0, "main.py", false},
        {"the later request", {"main.py", "run.py"}, 1, "run.py", true},
        {"an earlier request for the same file", {"main.py", "run.py", "main.py"}, 0, "main.py", false},
        {"a file no longer current", {"main.py"}, 0, "run.py", false},
    };
    for (const auto& c : cases) {
        ScriptDialogState state("mailer");
        state.takeLoad(scriptOf({"main.py", "run.py"}));
        std::vector<int> asks;
        // The numbers are kept in the order of the choices, so a case can let an earlier request
        // answer after a later one was made.
        for (const auto& file : c.chosen) asks.push_back(state.startFile(file));
        // lands() only says whether an answer may be used. The text is in once fileArrived() is
        // called, which this test never does, so saving stays refused even in the cases that land.
        EXPECT_EQ(state.lands(asks[static_cast<std::size_t>(c.answering)], c.file), c.lands) << c.what;
        // Save waits for the current file's text.
        EXPECT_FALSE(state.codeIsCurrent()) << c.what;
        EXPECT_EQ(state.sendCode(QStringLiteral("x")), std::nullopt) << c.what;
    }
}

TEST(ScriptDialogState, AFileTheBoardCannotReadLeavesNothingSavedAndSaveWaiting) {
    ScriptDialogState state = loadedWith(scriptOf({"main.py", "data.bin"}));
    EXPECT_EQ(state.savedCode(), "print(1)\n");
    // Starts from a file that was read well, so the test can tell that main.py's text doesn't stay
    // behind as the saved text of data.bin.
    state.startFile("data.bin");
    state.fileFailed(QStringLiteral("That file is not text."));
    EXPECT_EQ(state.error(), "That file is not text.");
    EXPECT_EQ(state.savedCode(), "");
    // A null string equals an empty one in Qt, so an empty editor over an empty saved text is not
    // an edit.
    EXPECT_FALSE(state.dirty(QString()));
    // Typed text can't be sent after a failed read, or it would replace a file whose content the
    // person never saw.
    EXPECT_EQ(state.sendCode(QStringLiteral("typed")), std::nullopt);
}

TEST(ScriptDialogState, ACodeSaveIsSentOnlyWhenItMayAndSendsTheOneFile) {
    struct Case {
        const char* what;
        // Builds the state anew for each case, since sending changes it.
        std::function<ScriptDialogState()> make;
        bool sent;
    } cases[] = {
        {"a loaded file", [] { return loadedWith(scriptOf({"main.py"})); }, true},
        {"nothing loaded", [] { return ScriptDialogState("mailer"); }, false},
        {"no file", [] { return loadedWith(scriptOf({})); }, false},
        {"the shared library", [] { return loadedWith(scriptOf({"velka_lib.py"}, true)); }, false},
        {"a save under way",
         [] {
             ScriptDialogState state = loadedWith(scriptOf({"main.py"}));
             // The first send is left unanswered, so the state is still busy when the loop tries
             // the second one.
             state.sendCode(QStringLiteral("first"));
             return state;
         },
         false},
    };
    for (const auto& c : cases) {
        ScriptDialogState state = c.make();
        const auto sending = state.sendCode(QStringLiteral("print(2)\n"));
        ASSERT_EQ(sending.has_value(), c.sent) << c.what;
        // The refused second save still finds the state busy, from the first send. The case is
        // picked out by its label, so renaming it there means renaming it here.
        EXPECT_EQ(state.busy(), c.sent || std::string(c.what) == "a save under way") << c.what;
        if (sending) {
            // The change holds the one file under its name and no "json" key, so a code save
            // doesn't touch the settings or the other files.
            EXPECT_EQ(sending->changes(), parseJson(R"({"files": {"main.py": "print(2)\n"}})")) << c.what;
        }
    }
}

TEST(ScriptDialogState, ACodeSavesAnswerIsToldAndKeepsWhatWasSentAsSaved) {
    struct Case {
        const char* what;
        std::string file;
        const char* answer;
        // Another file chosen while the save was under way.
        bool switched;
        QString error;
        QString note;
        QString saved;
        // What codeSaved() returns: true when the saved file was script.json, which tells the
        // caller to read the manifest again for the form.
        bool readManifest;
    } cases[] = {
        {"kept", "main.py", R"({"ok": true})", false, "", "main.py saved to the board; the version it replaced is kept.",
         "print(2)\n", false},
        {"the manifest kept", "script.json", R"({"ok": true})", false, "",
         "script.json saved to the board; the version it replaced is kept.", "print(2)\n", true},
        {"kept after a switch", "main.py", R"({"ok": true})", true, "",
         "main.py saved to the board; the version it replaced is kept.", "", false},
        {"refused with a sentence", "main.py", R"({"ok": false, "error": "line 1: invalid syntax"})", false,
         "line 1: invalid syntax", "", "print(1)\n", false},
        {"refused with a number", "main.py", R"({"ok": false, "error": 7})", false, "7", "", "print(1)\n", false},
        {"refused without a sentence", "main.py", R"({})", false, "Not saved.", "", "print(1)\n", false},
    };
    for (const auto& c : cases) {
        ScriptDialogState state("mailer");
        state.takeLoad(scriptOf({"main.py", "script.json", "run.py"}));
        // Opens the case's own file instead of the one takeLoad chose, so that script.json can be
        // saved as well.
        state.startFile(c.file);
        state.fileArrived(QStringLiteral("print(1)\n"));
        const auto sending = state.sendCode(QStringLiteral("print(2)\n"));
        ASSERT_TRUE(sending) << c.what;
        if (c.switched) {
            // The save of main.py is still under way when run.py comes in with an empty text. The
            // answer must then name main.py in the note but leave the saved text empty, since that
            // now belongs to run.py.
            state.startFile("run.py");
            state.fileArrived(QString());
        }
        // An answer without "ok" counts as a refusal, and an error that isn't a string is shown as
        // its JSON text, so 7 becomes "7". After a refusal the saved text stays "print(1)\n", so
        // the edit still counts as unsaved.
        EXPECT_EQ(state.codeSaved(*sending, parseJson(c.answer)), c.readManifest) << c.what;
        EXPECT_FALSE(state.busy()) << c.what;
        EXPECT_EQ(state.error(), c.error) << c.what;
        EXPECT_EQ(state.note(), c.note) << c.what;
        EXPECT_EQ(state.savedCode(), c.saved) << c.what;
    }
}

// A save lays the edited keys over the manifest read at that moment. With the name typed as " Post
// ", the board's "run.py" and "New" stay, the name goes out trimmed, and "writes", "lock" and
// "params" are filled in where the manifest lacks them, with the script's id as the lock.
TEST(ScriptDialogState, ASettingsSaveSendsTheEditedKeysOverTheManifestAsTheBoardHoldsItNow) {
    struct Case {
        const char* what;
        // Changes the form as the person would. What differs from the form as read is what counts
        // as edited, so an empty function stands for a save without edits.
        std::function<void(ScriptForm&)> edit;
        // The manifest on the board when the save reads it.
        const char* now;
        // The whole manifest expected to go out. Keys the form doesn't know, such as "extra", have
        // to come through unchanged, and a time limit typed as 0x1F is sent as 31.
        const char* sent;
    } cases[] = {
        {"a new name over another window's description",
         [](ScriptForm& form) { form.name = QStringLiteral(" Post "); },
         R"({"entry": "run.py", "name": "Mailer", "description": "New", "timeoutMinutes": 10, "plugins": {"DB": "postgres"}})",
         R"({"entry": "run.py", "name": "Post", "description": "New", "timeoutMinutes": 10, "plugins": {"DB": "postgres"},
             "writes": false, "lock": "mailer", "params": []})"},
        {"nothing edited keeps every change of the board",
         [](ScriptForm&) {},
         R"({"name": "Renamed", "description": "Sends mail", "timeoutMinutes": 30, "plugins": {}, "extra": true})",
         R"({"name": "Renamed", "description": "Sends mail", "timeoutMinutes": 30, "plugins": {}, "extra": true,
             "writes": false, "lock": "mailer", "params": []})"},
        {"an edited key the board changed too takes the person's",
         [](ScriptForm& form) { form.timeLimit = QStringLiteral("0x1F"); },
         R"({"entry": "main.py", "name": "Mailer", "description": "Sends mail", "timeoutMinutes": 45, "plugins": {"DB": "postgres"}})",
         R"({"entry": "main.py", "name": "Mailer", "description": "Sends mail", "timeoutMinutes": 31, "plugins": {"DB": "postgres"},
             "writes": false, "lock": "mailer", "params": []})"},
        {"an added plug-in and argument",
         [](ScriptForm& form) {
             form.plugins.push_back({QStringLiteral("MAIL"), "gmail"});
             // Only the name and the required flag are given, so the type is sent as "string" and
             // the description as empty.
             form.params.push_back({.name = QStringLiteral("to"), .required = true});
         },
         R"({"entry": "main.py", "name": "Mailer", "description": "Sends mail", "timeoutMinutes": 10, "plugins": {"DB": "postgres"}})",
         R"({"entry": "main.py", "name": "Mailer", "description": "Sends mail", "timeoutMinutes": 10,
             "plugins": {"DB": "postgres", "MAIL": "gmail"}, "writes": false, "lock": "mailer",
             "params": [{"name": "to", "type": "string", "description": "", "required": true}]})"},
    };
    for (const auto& c : cases) {
        ScriptDialogState state = loadedWith(scriptOf({"main.py"}));
        c.edit(state.editForm());
        const auto sending = state.sendSettings();
        ASSERT_TRUE(sending) << c.what;
        EXPECT_TRUE(state.busy()) << c.what;
        // A second save is refused until the first is answered, so two saves can't overlap.
        EXPECT_EQ(state.sendSettings(), std::nullopt) << c.what;
        // The board's manifest is handed in here and not at sendSettings(), so changes made by
        // another window in between are kept.
        EXPECT_EQ(dumpCompact(sending->changes(parseJson(c.now), "mailer")), dumpCompact(Json{{"json", parseJson(c.sent)}}))
            << c.what;
        // The true result stands for a kept save, and the answer also ends the busy state.
        EXPECT_TRUE(state.settingsSaved(parseJson(R"({"ok": true})"))) << c.what;
        EXPECT_EQ(state.note(), "Saved to the board. The next run uses it.") << c.what;
        EXPECT_FALSE(state.busy()) << c.what;
    }
}

// The form is checked before anything is sent. A name of blanks counts as no name, and "d-b" fails
// for its small letters and its hyphen. A refusal must leave the state free, so the person can
// correct the field and save again.
TEST(ScriptDialogState, ASettingsSaveTheFormRefusesIsNotSentAndSaysWhy) {
    struct Case {
        std::function<void(ScriptForm&)> edit;
        QString error;
    } cases[] = {
        {[](ScriptForm& form) { form.name = QStringLiteral("  "); }, "A script needs a name."},
        {[](ScriptForm& form) { form.plugins = {{QStringLiteral("d-b"), "postgres"}}; },
         "A plugin's name in the script is capitals, numbers and _, like DB."},
    };
    for (const auto& c : cases) {
        ScriptDialogState state = loadedWith(scriptOf({"main.py"}));
        c.edit(state.editForm());
        EXPECT_EQ(state.sendSettings(), std::nullopt) << c.error.toStdString();
        EXPECT_EQ(state.error(), c.error);
        EXPECT_FALSE(state.busy());
    }
    // The shared library has no manifest to save.
    ScriptDialogState library = loadedWith(scriptOf({"velka_lib.py"}, true));
    // This refusal is silent: there is nothing in the form for the person to correct, so no error
    // is set.
    EXPECT_EQ(library.sendSettings(), std::nullopt);
    EXPECT_EQ(library.error(), "");
    ScriptDialogState state = loadedWith(scriptOf({"main.py"}));
    ASSERT_TRUE(state.sendSettings());
    // When the board refuses, its own sentence becomes the error and no note is set, so the dialog
    // can't tell of a success and a failure at once.
    EXPECT_FALSE(state.settingsSaved(parseJson(R"({"ok": false, "error": "The lock is taken."})")));
    EXPECT_EQ(state.error(), "The lock is taken.");
    EXPECT_EQ(state.note(), "");
}

// Each field is settled by itself: one that still equals what was read takes the new manifest's
// value, one that was edited stays. So a typed name "Typed" outlives the board's "Post", while the
// description beside it is filled anew. A description missing from the new manifest empties the
// field.
TEST(ScriptDialogState, AManifestSavedOnTheCodeTabFillsTheFieldsThePersonLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(ScriptForm&)> edit;
        const char* now;
        QString name;
        QString description;
        QString timeLimit;
        std::vector<ScriptPluginRow> plugins;
        // Whether the plugin or secret rows have to be built again. New text fields alone don't
        // ask for it, a dropped "env" does, and plugin rows the person has edited don't, because
        // they stay as they are.
        bool rowsChanged;
    } cases[] = {
        {"nothing edited", [](ScriptForm&) {},
         R"({"name": "Post", "description": "Other", "timeoutMinutes": 5, "plugins": {"DB": "postgres"},
             "env": {"TOKEN": "script.mailer.token"}})",
         "Post", "Other", "5", {{"DB", "postgres"}}, false},
        {"the name edited stays as typed", [](ScriptForm& form) { form.name = QStringLiteral("Typed"); },
         R"({"name": "Post", "description": "Sends mail", "plugins": {"DB": "postgres"}, "env": {"TOKEN": "script.mailer.token"}})",
         "Typed", "Sends mail", "10", {{"DB", "postgres"}}, false},
        {"new plug-ins make the rows again", [](ScriptForm&) {},
         R"({"name": "Mailer", "description": "Sends mail", "plugins": {"MAIL": "gmail"}, "env": {"TOKEN": "script.mailer.token"}})",
         "Mailer", "Sends mail", "10", {{"MAIL", "gmail"}}, true},
        {"edited plug-ins stay", [](ScriptForm& form) { form.plugins.clear(); },
         R"({"name": "Mailer", "plugins": {"MAIL": "gmail"}, "env": {"TOKEN": "script.mailer.token"}})", "Mailer", "", "10", {},
         false},
        {"new secrets make the rows again", [](ScriptForm&) {},
         R"({"name": "Mailer", "description": "Sends mail", "plugins": {"DB": "postgres"}})", "Mailer", "Sends mail", "10",
         {{"DB", "postgres"}}, true},
    };
    for (const auto& c : cases) {
        ScriptDialogState state = loadedWith(scriptOf({"main.py", "script.json"}));
        c.edit(state.editForm());
        EXPECT_EQ(state.takeManifest(parseJson(c.now)), c.rowsChanged) << c.what;
        EXPECT_EQ(state.form().name, c.name) << c.what;
        EXPECT_EQ(state.form().description, c.description) << c.what;
        EXPECT_EQ(state.form().timeLimit, c.timeLimit) << c.what;
        EXPECT_EQ(state.form().plugins, c.plugins) << c.what;
        // The manifest as saved is what the form is read from now: a save sends the edits only.
        EXPECT_EQ(state.formRead(), scriptFormOf(parseJson(c.now), "mailer")) << c.what;
        // The loaded manifest is replaced whole, also where an edited field kept the person's
        // value in the form.
        EXPECT_EQ(*state.loaded()->json, parseJson(c.now)) << c.what;
    }
}

// Files chosen, answered out of order, edited and saved at random: the editor's saved text is
// always a text the board held for the file the person chose last, never another file's.
TEST(ScriptDialogState, FilesChosenAndAnsweredInAnyOrderNeverMixTheirTexts) {
    // The seed is fixed, so a failing step number comes back on the next run.
    std::mt19937 random(106);
    const std::vector<std::string> files = {"main.py", "run.py", "script.json"};
    // The text the board holds now for each file, while the map below collects each text it has
    // held since the start.
    std::map<std::string, QString> board;
    std::map<std::string, std::set<QString>> held;
    // The assignment yields the text just stored, so one expression fills both maps.
    for (const auto& file : files) held[file].insert(board[file] = QString::fromStdString(file + " as read\n"));
    ScriptDialogState state("mailer");
    state.takeLoad(scriptOf(files));
    struct Asked {
        int ask;
        std::string file;
    };
    // Requests not answered yet. They pile up over the steps, and those for files left long ago
    // may still be answered.
    std::vector<Asked> waiting;
    // The one save under way, if there is one. It mirrors what busy() should say and lives on
    // while other files are chosen.
    std::optional<ScriptCodeSend> saving;
    for (int step = 0; step < 2000; ++step) {
        switch (random() % 4) {
        case 0: {
            const std::string& file = files[random() % files.size()];
            waiting.push_back({state.startFile(file), file});
            break;
        }
        case 1:
            if (!waiting.empty()) {
                // Takes a waiting request from anywhere in the list, so answers come out of order.
                // It is copied before the erase, which would leave a reference pointing at another
                // element.
                const std::size_t at = random() % waiting.size();
                const Asked asked = waiting[at];
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(at));
                // The text is what the board holds when it answers, not when it was asked, so a
                // save kept in between is seen.
                if (state.lands(asked.ask, asked.file)) state.fileArrived(board[asked.file]);
            }
            break;
        case 2:
            // The text names its file and step, such as "run.py at 57", so it can't be confused
            // with one of another file or another save. The state may refuse to send, and then
            // nothing is under way.
            if (!saving)
                saving = state.sendCode(QString::fromStdString(state.currentFile() + " at " + std::to_string(step) + "\n"));
            break;
        case 3:
            if (saving) {
                // The board takes the text before the state hears of it, so the check below
                // already knows it as a text of that file. It is stored under the file that was
                // sent, whichever file is current by now.
                held[saving->file].insert(board[saving->file] = saving->text);
                state.codeSaved(*saving, parseJson(R"({"ok": true})"));
                saving.reset();
            }
            break;
        }
        // Between choosing a file and getting its text there is no saved text to compare, so those
        // steps are passed over.
        if (state.codeIsCurrent()) {
            // Earlier texts count too. If main.py is sent, left, and read again before the save is
            // kept, the text read is older than the board's, but it is still main.py's own.
            ASSERT_TRUE(held[state.currentFile()].contains(state.savedCode())) << "step " << step;
        }
        ASSERT_EQ(state.busy(), saving.has_value()) << "step " << step;
    }
}

}  // namespace script_dialog_state_test
}  // namespace velka::app
