// The script and workflow dialogs against velka-server on a temporary data folder holding a
// fixture script, the shared library, a plug-in template and a workflow: the script opens
// through its opener with its defaults, a form save sends the manifest back with every key it
// does not know in place, a Python file that does not compile is refused with the engine's
// sentence, switching files with unsaved changes asks first, and a plug-in binding reaches the
// workflow's file.
#include "dialogs/script_dialog.hpp"
#include "dialogs/workflow_dialog.hpp"
#include "fields/fields.hpp"
#include "openers/dialog_operations.hpp"
#include "openers/openers.hpp"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "another_client.hpp"
#include "dialog_window.hpp"
#include "flows/flows_on_engine.hpp"

namespace velka::app {
namespace script_dialog_engine_test {

namespace fs = std::filesystem;
using testing::DialogWindow;
using testing::EngineBoard;
using testing::FlowsWorld;
using testing::kDeadlineMs;

// Creates the parent folders first, because opening an ofstream does not create them, and replaces
// the text of a file that is already there. Binary mode keeps "\n" as one byte on each platform,
// which matters because later checks compare whole files byte for byte.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that cannot be opened reads as an empty string instead of throwing, so a missing file
// shows up as a failed comparison in the calling test. Binary mode matches writeFile, so a text
// written and read back is the same bytes.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The gaps here are deliberate inputs: no name, timeoutMinutes, lock or writes, so the form has to
// fill in its defaults, and a bare 7 among the params that is not an argument at all. The key
// order and the two-blank indentation also matter, since the form-save test compares the complete
// file that comes back.
const std::string kManifest = R"({
  "entry": "main.py",
  "description": "Sends the morning mail",
  "plugins": {
    "DB": "postgres"
  },
  "params": [
    {
      "name": "to",
      "type": "string",
      "description": "Who gets it",
      "required": true
    },
    7
  ],
  "env": {
    "MAIL_TOKEN": "script.mailer.token"
  },
  "setEnv": {
    "MODE": "quiet"
  }
}
)";

// The docstring runs over two lines so that the highlighter has to carry its string state from one
// line to the next. The closing newline lets tests move to the end and type a new line of code
// without touching print('sent').
const std::string kMain = "import json\n\ndef main():\n    \"\"\"Sends it.\n    Twice.\"\"\"\n    print('sent')\n";
const std::string kRun = "print('run')\n";
const std::string kConfig = "mode: quiet\ncount: 3\n";

// The board's folder with the fixtures the tests open.
void writeFixtures(const fs::path& board) {
    // These four files directly under mailer are what the Code tab counts. The files under runs
    // are left out of that count and appear as two runs, one for each time-named folder.
    const fs::path mailer = board / "scripts" / "mailer";
    writeFile(mailer / "script.json", kManifest);
    writeFile(mailer / "main.py", kMain);
    writeFile(mailer / "run.py", kRun);
    // The capital extension checks that the language is picked without regard to case: this file
    // must open as YAML.
    writeFile(mailer / "settings.YML", kConfig);
    writeFile(mailer / "runs" / "2026-01-02T08-00-00" / "run.json",
              R"({"startedAt": "2026-01-02T08:00:00.000Z", "exitCode": 0, "result": {"ok": true, "summary": "Sent 3 mails"}})");
    writeFile(mailer / "runs" / "2026-01-02T08-00-00" / "log.txt", "connecting\nsent 3\n");
    // The older run lacks a start time, a summary and a log.txt on purpose. Its row must read "—",
    // and opening it must show the "(nothing in its log)" text.
    writeFile(mailer / "runs" / "2026-01-01T08-00-00" / "run.json", R"({"exitCode": 1, "result": {"ok": false}})");
    // This script has no script.json, so it covers opening a folder that holds code but no
    // manifest.
    writeFile(board / "scripts" / "binary" / "main.py", "print(1)\n");
    // The length is passed because the literal holds a zero byte. Without the 4, the string would
    // end after the first two bytes.
    writeFile(board / "scripts" / "binary" / "data.bin", std::string("\xff\xfe\x00\x01", 4));
    writeFile(board / "scripts" / "lib" / "velka_lib.py", "def shared():\n    return 1\n");
    // This is the one plug-in template among the fixtures. Its id "gmail" is what a manifest
    // stores as a kind, while the lists show its name "Gmail".
    writeFile(board / "templates" / "gmail" / "template.json",
              R"({"id": "gmail", "name": "Gmail", "prefix": "gmail", "fields": [{"name": "ADDRESS", "label": "Address"}]})");
    // The workflow names a script that has no folder, "ghost", an empty skills list, a plug-in
    // role with no binding and a secret that is not set, so one load of the dialog shows each of
    // these states.
    writeFile(board / "workflows" / "mailing" / "workflow.json", R"({
  "name": "Morning mailing",
  "description": "",
  "scripts": ["mailer", "ghost"],
  "skills": [],
  "needs": {"plugins": {"MAIL": {"kind": "gmail", "label": "Mailbox"}}, "secrets": ["script.mailer.token"]}
}
)");
}

// Members are destroyed in reverse order, so the world goes before the window and the engine it
// was built on. The world sits behind a pointer so that a test can drop it, restart the engine and
// build a new one on the same board.
struct ScriptBoard {
    EngineBoard engine;
    DialogWindow window{QSize(1100, 900)};
    std::unique_ptr<FlowsWorld> world;

    ScriptBoard() {
        world = std::make_unique<FlowsWorld>(engine);
        // EXPECT is used because the ASSERT macros return from the function and cannot be used in
        // a constructor. If the world never loads, the failure is recorded with the engine's
        // errors and the test body still runs.
        EXPECT_TRUE(world->waitFor([&] { return world->loaded(); })) << engine.errors();
        // The fixtures are written after the engine is up and the world has loaded, so the tests
        // rely on the board finding files that appear in its folder while it runs. Tests can add
        // further scripts the same way.
        writeFixtures(engine.dataFolder());
    }
    fs::path scriptFolder() const { return fs::path(engine.dataFolder()) / "scripts" / "mailer"; }

    // Opens the script through its opener and waits until its first file's text is in.
    ScriptDialog* open(const std::string& id, bool withFile = true) {
        // Opening goes in three steps, each with its own deadline: the dialog appears on the card,
        // its first load is counted, then its file's text arrives. A step that times out gives
        // nullptr, which callers must check before they use the dialog.
        auto openers = world->scope.read(openersProvider);
        openers->openScript(&window.widget, id);
        if (!QTest::qWaitFor([&] { return ScriptDialog::in(window.card()) != nullptr; }, kDeadlineMs)) return nullptr;
        ScriptDialog* dialog = ScriptDialog::in(window.card());
        if (!QTest::qWaitFor([&] { return dialog->loads() >= 1; }, kDeadlineMs)) return nullptr;
        // The wait is for text that is not empty, so a script whose first file is empty would time
        // out here. Pass withFile as false for a script that has no code to show.
        if (withFile && !QTest::qWaitFor([&] { return dialog->codeSaveButton() && !dialog->code().isEmpty(); }, kDeadlineMs))
            return nullptr;
        return dialog;
    }
};

QStringList shownActions(DialogWindow& window) {
    QStringList texts;
    // A frame without a button row gives an empty list. isVisibleTo asks whether a button would
    // show if the card did, so a button hidden on the current tab is left out whether or not the
    // window itself is on screen.
    if (auto* row = window.frame()->buttonRow())
        for (auto* button : row->findChildren<QPushButton*>())
            if (button->isVisibleTo(window.card())) texts << button->text();
    return texts;
}

TEST(ScriptDialogOnTheEngine, AnArgumentsLongDescriptionIsShownFromItsStart) {
    ScriptBoard board;
    const std::string description = "Lists what would change and changes nothing, so the person can read the plan first";
    // The script is added after the board is running and before the dialog opens. The description
    // is spliced into raw JSON text, so it must hold no quotes or backslashes.
    writeFile(fs::path(board.engine.dataFolder()) / "scripts" / "planner" / "script.json",
              R"({"entry": "main.py", "params": [{"name": "dry_run", "type": "boolean", "description": ")" + description +
                  R"(", "required": false}]})");
    writeFile(fs::path(board.engine.dataFolder()) / "scripts" / "planner" / "main.py", "print(1)\n");
    ScriptDialog* dialog = board.open("planner");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    auto fields = board.window.card()->findChildren<QLineEdit*>("argumentDescription");
    ASSERT_EQ(fields.size(), 1);
    ASSERT_EQ(fields[0]->text().toStdString(), description);
    // This guards the test's own premise. If the field were wide enough for the whole text, the
    // caret's position would not decide what is visible and the check below would prove nothing.
    ASSERT_LT(fields[0]->width(), fields[0]->fontMetrics().horizontalAdvance(fields[0]->text()))
        << "the description is longer than its field";
    // The caret decides which part of a long text a line field shows.
    EXPECT_EQ(fields[0]->cursorPosition(), 0);
}

TEST(ScriptDialogOnTheEngine, AWritableScriptOpensWithItsDefaultsTabsAndMainFile) {
    ScriptBoard board;
    ScriptDialog* dialog = board.open("mailer");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    // No name, time limit or lock in the manifest: the id, 10 and the id.
    EXPECT_EQ(board.window.title(), "mailer");
    EXPECT_EQ(dialog->nameField()->text(), "mailer");
    EXPECT_EQ(dialog->timeField()->text(), "10");
    EXPECT_EQ(dialog->lockField()->text(), "mailer");
    EXPECT_EQ(dialog->descriptionField()->toPlainText(), "Sends the morning mail");
    // Just the first 40 characters are compared, which is why the expected text stops in the
    // middle of a word. The rest of the subtitle can change without breaking this test.
    EXPECT_EQ(board.window.subtitle().left(40), "A program the board keeps and a bot call");
    EXPECT_EQ(dialog->tab(), ScriptTab::settings);
    // Code counts script.json, main.py, run.py and settings.YML; Runs counts the two folders under
    // runs. Label and count are separated by two blanks.
    EXPECT_EQ(dialog->tabTexts(), QStringList({"Settings", "Code  4", "Runs  2"}));
    EXPECT_EQ(shownActions(board.window), QStringList({"Close", "Save"}));
    // The rows: one plug-in role, one argument (the number among the arguments is skipped).
    ASSERT_EQ(dialog->form().plugins.size(), 1u);
    EXPECT_EQ(dialog->form().plugins[0].name, "DB");
    EXPECT_EQ(dialog->form().plugins[0].kind, "postgres");
    ASSERT_EQ(dialog->form().params.size(), 1u);
    EXPECT_TRUE(dialog->form().params[0].required);
    // A kind the board has no template of keeps its place as the first choice.
    auto* kind = board.window.find<Pick>("pluginKind");
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->currentText(), "postgres");
    // The list holds the manifest's own kind "postgres" and then the one template, shown by its
    // name. Without the extra first entry the form could not show the stored kind, and a save
    // could put another in its place.
    ASSERT_EQ(kind->count(), 2);
    EXPECT_EQ(kind->itemText(1), "Gmail");
    auto* secrets = board.window.find<QLabel>("secretsHint");
    ASSERT_NE(secrets, nullptr);
    EXPECT_EQ(secrets->text(), "MAIL_TOKEN ← script.mailer.token — set them under Settings → Secrets.");

    // "main.py" among several files is the one opened, coloured as Python, and not dirty.
    EXPECT_EQ(dialog->currentFile(), "main.py");
    EXPECT_EQ(dialog->code().toStdString(), kMain);
    EXPECT_EQ(dialog->language(), Language::python);
    EXPECT_FALSE(dialog->dirty());
    dialog->showTab(ScriptTab::code);
    EXPECT_EQ(shownActions(board.window), QStringList({"Close", "Save"}));
    // Save is shown on the Code tab but stays disabled, because the text still equals what was
    // loaded.
    EXPECT_FALSE(dialog->codeSaveButton()->isEnabled());
    // The string of three quotes crosses lines: its second line is a string too.
    const int twice = dialog->code().indexOf("Twice");
    EXPECT_EQ(dialog->highlighter()->kindAt(twice), TokenKind::string);
    EXPECT_EQ(dialog->highlighter()->kindAt(dialog->code().indexOf("import")), TokenKind::keyword);

    // The runs: newest first, verdicts, "—" for an empty summary, the id without a time.
    dialog->showTab(ScriptTab::runs);
    // Runs has nothing to save, so the Save button goes away instead of being disabled.
    EXPECT_EQ(shownActions(board.window), QStringList({"Close"}));
    const auto rows = board.window.card()->findChildren<ListRow*>("run");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->titleLabel()->text(), "Sent 3 mails");
    EXPECT_EQ(rows[1]->titleLabel()->text(), "—");
    const ScriptRun newest = dialog->loaded()->runs.front();
    dialog->openRunOf(newest);
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.window.find<QLabel>("runLog") != nullptr; }, kDeadlineMs));
    EXPECT_EQ(board.window.find<QLabel>("runLog")->text(), "connecting\nsent 3\n");
    dialog->openRunOf(dialog->loaded()->runs.back());
    // This waits for the text and not just for a label, because the label of the run opened before
    // may still be on the card and would end the wait at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* log = board.window.find<QLabel>("runLog");
            return log && log->text() == "(nothing in its log)";
        },
        kDeadlineMs));
}

TEST(ScriptDialogOnTheEngine, AFormSaveSendsTheManifestBackWithUnknownKeysInPlaceAndDropsUnsavedCode) {
    ScriptBoard board;
    ScriptDialog* dialog = board.open("mailer");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    // Code typed but not saved, before the settings are saved.
    dialog->showTab(ScriptTab::code);
    // The caret goes to the end so that the typed text lands after the file's last newline. This
    // edit is never saved, and the test later checks that the reload after the settings save
    // discards it.
    dialog->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(dialog->editor(), "# not kept");
    ASSERT_TRUE(dialog->dirty());
    dialog->showTab(ScriptTab::settings);

    dialog->nameField()->selectAll();
    QTest::keyClicks(dialog->nameField(), "  Morning mail  ");
    dialog->timeField()->selectAll();
    // The limit accepts hexadecimal with blanks around it: " 0x10 " is saved as 16 and shown as
    // "16" after the reload.
    QTest::keyClicks(dialog->timeField(), " 0x10 ");
    dialog->lockField()->selectAll();
    // An emptied lock is not saved as an empty string. It falls back to the script's id, so the
    // file gets "lock": "mailer".
    QTest::keyClick(dialog->lockField(), Qt::Key_Delete);
    dialog->writesBox()->click();
    // A second row named like the first, typed in small letters with blanks: its kind replaces
    // the first row's in the first row's place.
    board.window.find<QPushButton>("addPlugin")->click();
    auto names = board.window.card()->findChildren<QLineEdit*>("pluginName");
    ASSERT_EQ(names.size(), 2);
    // The field turns letters into capitals as they are typed but keeps the blanks, which are
    // dropped when the form is saved. No kind is picked for this row, so it carries "gmail", and
    // that is the value DB ends up with in the file.
    QTest::keyClicks(names[1], " db ");
    EXPECT_EQ(names[1]->text(), " DB ");
    board.window.find<QPushButton>("addPlugin")->click();  // a blank row: left out without a word
    board.window.find<QPushButton>("addArgument")->click();
    auto argumentNames = board.window.card()->findChildren<QLineEdit*>("argumentName");
    ASSERT_EQ(argumentNames.size(), 2);
    QTest::keyClicks(argumentNames[1], " when ");
    auto types = board.window.card()->findChildren<Pick*>("argumentType");
    ASSERT_EQ(types.size(), 2);
    // The second type in the list is the number type, which the saved manifest shows as "type":
    // "number" for the argument "when".
    types[1]->choose(1);
    board.window.find<QPushButton>("addArgument")->click();  // no name: left out

    // The count is taken before the click so that the wait below ends on the reload that follows
    // the save. Waiting just for the file to change would let the checks run against the old form.
    const int before = dialog->loads();
    dialog->settingsSaveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loads() > before && !dialog->dirty(); }, kDeadlineMs))
        << dialog->error().toStdString();
    EXPECT_EQ(dialog->error(), "");
    EXPECT_EQ(dialog->noteText(), "Saved to the board. The next run uses it.");
    // The complete text is compared, which fixes order as well as content. Keys that were in the
    // file keep their places, including env and setEnv. The 7 among the params is gone, and the
    // keys the file lacked follow at the end: name, writes, timeoutMinutes, lock, id.
    EXPECT_EQ(readFile(board.scriptFolder() / "script.json"), R"({
  "entry": "main.py",
  "description": "Sends the morning mail",
  "plugins": {
    "DB": "gmail"
  },
  "params": [
    {
      "name": "to",
      "type": "string",
      "description": "Who gets it",
      "required": true
    },
    {
      "name": "when",
      "type": "number",
      "description": "",
      "required": false
    }
  ],
  "env": {
    "MAIL_TOKEN": "script.mailer.token"
  },
  "setEnv": {
    "MODE": "quiet"
  },
  "name": "Morning mail",
  "writes": true,
  "timeoutMinutes": 16,
  "lock": "mailer",
  "id": "mailer"
}
)");
    // The reload rebuilt the form from the board's copy and dropped the unsaved code.
    EXPECT_EQ(board.window.title(), "Morning mail");
    // Before the save the form held three plug-in rows: DB, the second DB and a blank one. Built
    // again from the saved manifest, it holds one.
    EXPECT_EQ(dialog->form().plugins.size(), 1u);
    EXPECT_EQ(board.window.card()->findChildren<QLineEdit*>("pluginName").size(), 1);
    EXPECT_EQ(dialog->form().params.size(), 2u);
    EXPECT_EQ(dialog->timeField()->text(), "16");
    EXPECT_EQ(dialog->code().toStdString(), kMain);
    EXPECT_FALSE(dialog->dirty());

    // The checks refuse before anything is sent, leaving the form as typed.
    board.window.find<QPushButton>("addPlugin")->click();
    // The fields are looked up again because the reload rebuilt the rows and the pointers gathered
    // earlier belong to the old ones.
    names = board.window.card()->findChildren<QLineEdit*>("pluginName");
    QTest::keyClicks(names[1], "2x");
    dialog->settingsSaveButton()->click();
    EXPECT_EQ(board.window.error(), "A plugin's name in the script is capitals, numbers and _, like DB.");
    dialog->nameField()->selectAll();
    QTest::keyClick(dialog->nameField(), Qt::Key_Delete);
    dialog->settingsSaveButton()->click();
    // The badly named plug-in row is still in the form at this point, so this message also shows
    // that the script's name is checked before the plug-in names.
    EXPECT_EQ(board.window.error(), "A script needs a name.");
    // Both rows are still there: a refused save does not drop or correct the row that caused it.
    EXPECT_EQ(dialog->form().plugins.size(), 2u);
}

// The entry of the tab strip read as `label` (followed by its count, if any).
QLabel* tabEntry(QWidget* card, const QString& label) {
    // An entry's accessible name is the label alone or the label, a comma and more, as in "Code,
    // 4". Matching the comma too keeps a longer label that begins with the same word from being
    // taken. The visibility and focus checks pass over other labels on the card; with no match the
    // result is nullptr.
    for (auto* entry : card->findChildren<QLabel*>())
        if (entry->isVisible() && entry->focusPolicy() == Qt::TabFocus &&
            (entry->accessibleName() == label || entry->accessibleName().startsWith(label + QStringLiteral(", "))))
            return entry;
    return nullptr;
}

TEST(ScriptDialogOnTheEngine, TheTabStripAndTheFileListStayTheSameControlsWhateverTheDialogShows) {
    ScriptBoard board;
    ScriptDialog* dialog = board.open("mailer");
    ASSERT_TRUE(dialog) << board.engine.errors();

    // Enter on a tab's entry shows that tab and leaves the keys on the entry; Tab goes on to
    // the next entry, Shift+Tab back.
    QPointer<QLabel> runs = tabEntry(board.window.card(), "Runs");
    ASSERT_TRUE(runs);
    runs->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs->hasFocus(); }, kDeadlineMs));
    QTest::keyClick(runs, Qt::Key_Return);
    EXPECT_EQ(dialog->tab(), ScriptTab::runs);
    ASSERT_TRUE(runs) << "the entry was made again";
    EXPECT_EQ(tabEntry(board.window.card(), "Runs"), runs.data());
    // Lets queued events run first, so that a focus change posted while the tab was switching
    // would show up in the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), runs.data());
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so both are sent. Code is the
    // entry just before Runs.
    QTest::keyClick(runs, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), tabEntry(board.window.card(), "Code"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(dialog->tab(), ScriptTab::code);

    // The file list open while a save of the code comes back: it stays open on its items.
    QPointer<Pick> files = board.window.find<Pick>("filePick");
    ASSERT_TRUE(files);
    dialog->editor()->moveCursor(QTextCursor::End);
    // The inserted line is a valid Python comment. It has to be, because a file that does not
    // compile would be refused and the save would never reach the note checked below.
    dialog->editor()->insertPlainText("# read twice\n");
    // The popup has to be open before the save starts. If the dialog rebuilt its controls when the
    // answer came, the list would close under the person or the pick would be replaced, and the
    // checks after the wait look for both.
    files->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->view()->isVisible(); }, kDeadlineMs));
    dialog->saveCode();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->busy(); }, kDeadlineMs));
    EXPECT_TRUE(dialog->noteText().startsWith("main.py saved to the board")) << dialog->error().toStdString();
    ASSERT_TRUE(files) << "the file list was made again";
    EXPECT_EQ(board.window.find<Pick>("filePick"), files.data());
    EXPECT_TRUE(files->view()->isVisible());
    files->hidePopup();
    EXPECT_EQ(files->currentText(), "main.py");
}

TEST(ScriptDialogOnTheEngine, APythonFileThatDoesNotCompileIsRefusedAndAGoodOneIsSaved) {
    ScriptBoard board;
    ScriptDialog* dialog = board.open("mailer");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    dialog->showTab(ScriptTab::code);
    dialog->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(dialog->editor(), "def broken(:");
    QTest::keyClick(dialog->editor(), Qt::Key_Return);
    ASSERT_TRUE(dialog->codeSaveButton()->isEnabled());
    dialog->codeSaveButton()->click();
    // Checked right after the click, with no wait between: the button has to change its text and
    // go disabled within the click itself, before the board's answer can be handled, so that a
    // second click cannot send the file twice.
    EXPECT_EQ(dialog->codeSaveButton()->text(), "Checking…");
    EXPECT_FALSE(dialog->codeSaveButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->busy(); }, kDeadlineMs));
    EXPECT_TRUE(board.window.error().startsWith("main.py does not compile: ")) << board.window.error().toStdString();
    // A refusal loses nothing: the text stays in the editor as unsaved, and the file on the board
    // is still the old one.
    EXPECT_TRUE(dialog->dirty());
    EXPECT_EQ(readFile(board.scriptFolder() / "main.py"), kMain);

    // Corrected: Tab puts four blanks in place of the selection.
    QTextCursor cursor = dialog->editor()->textCursor();
    // The caret starts on the empty last line left by Return. One block back is "def broken(:",
    // and moving to that block's end with the anchor kept selects the line without its newline, so
    // the text typed next replaces just that line.
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::PreviousBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    dialog->editor()->setTextCursor(cursor);
    QTest::keyClicks(dialog->editor(), "def fixed():");
    QTest::keyClick(dialog->editor(), Qt::Key_Return);
    QTest::keyClick(dialog->editor(), Qt::Key_Tab);
    QTest::keyClicks(dialog->editor(), "pass");
    // Return adds no indentation, so the four blanks come from Tab alone. The newline after "pass"
    // is the one typed after the broken line, which the selection left in place.
    const std::string fixed = kMain + "def fixed():\n    pass\n";
    EXPECT_EQ(dialog->code().toStdString(), fixed);
    dialog->codeSaveButton()->click();
    // Typed while the board checks the file: not part of what it keeps, so still unsaved after.
    QTest::keyClicks(dialog->editor(), "  # later");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->busy(); }, kDeadlineMs));
    // The message of the refused save must be cleared once a later save goes through.
    EXPECT_EQ(board.window.error(), "");
    EXPECT_EQ(dialog->noteText(), "main.py saved to the board; the version it replaced is kept.");
    EXPECT_EQ(readFile(board.scriptFolder() / "main.py"), fixed);
    EXPECT_TRUE(dialog->dirty());
    // The saved text is what was sent with the click, not what the editor holds when the answer
    // arrives. Taking the editor's text here would mark "  # later" as saved although the file
    // does not contain it.
    EXPECT_EQ(dialog->savedCode().toStdString(), fixed);
    // Taken out again, the text is the saved one: nothing left to save.
    QTextCursor typed = dialog->editor()->textCursor();
    // "  # later" is nine characters: two blanks and seven more. Selecting nine to the left of the
    // caret takes out exactly what was typed after the click.
    typed.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 9);
    typed.removeSelectedText();
    // Being dirty is a comparison with the saved text and not a flag set by typing, so undoing an
    // edit by hand also disables Save.
    EXPECT_FALSE(dialog->dirty());
    EXPECT_FALSE(dialog->codeSaveButton()->isEnabled());
}

TEST(ScriptDialogOnTheEngine, SwitchingFilesWithUnsavedChangesAsksFirst) {
    ScriptBoard board;
    ScriptDialog* dialog = board.open("mailer");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    dialog->showTab(ScriptTab::code);
    // Without changes a switch asks nothing; a ".YML" file is YAML.
    dialog->chooseFile("settings.YML");
    // The file's text arrives later than the choice, so the test waits for the text itself and not
    // for the file's name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->code().toStdString() == kConfig; }, kDeadlineMs));
    EXPECT_EQ(dialog->language(), Language::yaml);
    EXPECT_EQ(dialog->leaveQuestion(), nullptr);

    // A freshly loaded file has its caret at the start, so the text becomes "x" followed by the
    // old content, as checked after Stay.
    QTest::keyClicks(dialog->editor(), "x");
    dialog->chooseFile("run.py");
    ASSERT_NE(dialog->leaveQuestion(), nullptr);
    EXPECT_EQ(dialog->leaveQuestion()->text(), "settings.YML has changes that are not saved. Leave them?");
    // A file's name is the board's: the question shows it as written.
    EXPECT_EQ(dialog->leaveQuestion()->textFormat(), Qt::PlainText);
    QPushButton* stay = nullptr;
    for (auto* button : dialog->leaveQuestion()->findChildren<QPushButton*>())
        if (button->text() == "Stay") stay = button;
    ASSERT_NE(stay, nullptr);
    stay->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->leaveQuestion() == nullptr; }, kDeadlineMs));
    EXPECT_EQ(dialog->currentFile(), "settings.YML");
    EXPECT_EQ(dialog->code().toStdString(), "x" + kConfig);
    // After Stay the list has to go back to the file in the editor. Otherwise it would name run.py
    // above the text of settings.YML.
    EXPECT_EQ(board.window.find<Pick>("filePick")->currentText(), "settings.YML");

    dialog->chooseFile("run.py");
    ASSERT_NE(dialog->leaveQuestion(), nullptr);
    QPushButton* leave = nullptr;
    for (auto* button : dialog->leaveQuestion()->findChildren<QPushButton*>())
        if (button->text() == "Leave") leave = button;
    ASSERT_NE(leave, nullptr);
    leave->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->code().toStdString() == kRun; }, kDeadlineMs));
    EXPECT_EQ(dialog->currentFile(), "run.py");
    EXPECT_FALSE(dialog->dirty());
    // The change left behind never reached the board.
    EXPECT_EQ(readFile(board.scriptFolder() / "settings.YML"), kConfig);

    // Two choices in a row: only the last one's text lands.
    dialog->chooseFile("main.py");
    dialog->chooseFile("settings.YML");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->code().toStdString() == kConfig; }, kDeadlineMs));
    // Runs the events that are already pending, so that an answer for main.py that came in late
    // gets its chance to overwrite the newer choice before the last check.
    QTest::qWait(0);
    EXPECT_EQ(dialog->currentFile(), "settings.YML");
}

TEST(ScriptDialogOnTheEngine, AFileTheBoardCannotReadEmptiesTheEditorAndHoldsSaveBack) {
    ScriptBoard board;
    ScriptDialog* dialog = board.open("binary");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    dialog->showTab(ScriptTab::code);
    // A save that works comes first. It shows that this script can be written, so the disabled
    // Save further down is due to data.bin and not to the script.
    QTest::keyClicks(dialog->editor(), "# first");
    QTest::keyClick(dialog->editor(), Qt::Key_Return);
    ASSERT_TRUE(dialog->codeSaveButton()->isEnabled());
    dialog->codeSaveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->busy(); }, kDeadlineMs));
    ASSERT_FALSE(dialog->dirty()) << board.window.error().toStdString();
    dialog->chooseFile("data.bin");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !board.window.error().isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(board.window.error(), "data.bin is not text");
    EXPECT_EQ(dialog->currentFile(), "data.bin");
    // main.py's text is not left under data.bin's name, and nothing typed now can be saved as it.
    EXPECT_EQ(dialog->code(), "");
    QTest::keyClicks(dialog->editor(), "overwrite");
    // The text counts as unsaved and yet Save is off: the button depends on the file having been
    // read as well as on there being changes.
    EXPECT_TRUE(dialog->dirty());
    EXPECT_FALSE(dialog->codeSaveButton()->isEnabled());
    // Called directly to get past the disabled button. saveCode has to refuse by itself, and since
    // it does not even become busy, nothing was sent.
    dialog->saveCode();
    EXPECT_FALSE(dialog->busy());
    // The length is needed again for the zero byte; without it the comparison would be against two
    // bytes instead of four.
    EXPECT_EQ(readFile(fs::path(board.engine.dataFolder()) / "scripts" / "binary" / "data.bin"), std::string("\xff\xfe\x00\x01", 4));
}

TEST(ScriptDialogOnTheEngine, TheSharedLibraryShowsItsCodeOnlyAndReadOnly) {
    ScriptBoard board;
    // The library is opened by the id "__lib", while its file lies in scripts/lib. open() also
    // waits for a code save button, so that button exists here too, although it is not among the
    // shown actions.
    ScriptDialog* dialog = board.open("__lib");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    EXPECT_EQ(board.window.title(), "Shared script code");
    EXPECT_EQ(board.window.subtitle(), "The code every script stands on. Read-only here: a change to it changes every "
                                       "script at once.");
    EXPECT_EQ(dialog->tab(), ScriptTab::code);
    EXPECT_EQ(dialog->tabTexts(), QStringList({"Code  1"}));
    EXPECT_EQ(shownActions(board.window), QStringList({"Close"}));
    EXPECT_TRUE(dialog->editor()->isReadOnly());
    const QString before = dialog->code();
    // With everything selected, one accepted key would replace the whole file. Tab is tried
    // separately because the editor gives it its own meaning, four blanks, which must respect
    // read-only as well.
    dialog->editor()->selectAll();
    QTest::keyClick(dialog->editor(), Qt::Key_Tab);
    QTest::keyClicks(dialog->editor(), "changed");
    EXPECT_EQ(dialog->code(), before);
}

TEST(ScriptDialogOnTheEngine, AScriptTheBoardDoesNotHaveShowsTheLoadErrorAndNoTabs) {
    ScriptBoard board;
    // No fixture has this id. The load still counts when it fails, so open() returns the dialog,
    // but no file text will come and waiting for it would run into the deadline.
    ScriptDialog* dialog = board.open("new", false);
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    EXPECT_EQ(board.window.error(), "Could not read new from the board.");
    EXPECT_TRUE(dialog->tabTexts().isEmpty());
    // With no manifest to take a name from, the title is a general word and not the id that was
    // asked for.
    EXPECT_EQ(board.window.title(), "Script");
    EXPECT_EQ(shownActions(board.window), QStringList({"Close"}));
}

TEST(ScriptDialogOnTheEngine, SettingsSavedInARandomOrderReadBackAfterARestart) {
    ScriptBoard board;
    // The seed is fixed and the C++ standard defines the sequence of mt19937, so each run and
    // platform makes the same choices and a failure can be repeated.
    std::mt19937 random(20261217);
    const char* words[] = {"Alpha", "beta", " gamma ", "Delta 4", "e"};
    const char* limits[] = {"", "abc", "0", "45", " 7 ", "0x20", "99999999", "-3"};
    // Paired by index with limits. Text that is no number gives 10, hexadecimal is read ("0x20" is
    // 32), and numbers are held between 1 and 1048576, so "0" and "-3" become 1 and "99999999"
    // becomes 1048576. An entry added to one array needs its partner here, and the 8 in the draw
    // below has to follow.
    const int expectedLimits[] = {10, 10, 1, 45, 7, 32, 1048576, 1};
    QString lastName;
    int lastLimit = 0;
    bool lastWrites = false;
    for (int round = 0; round < 4; ++round) {
        ScriptDialog* dialog = board.open("mailer");
        ASSERT_NE(dialog, nullptr) << board.engine.errors();
        // What was saved last reads back.
        if (round > 0) {
            EXPECT_EQ(dialog->nameField()->text(), lastName);
            EXPECT_EQ(dialog->timeField()->text(), QString::number(lastLimit));
            EXPECT_EQ(dialog->writesBox()->isChecked(), lastWrites);
        }
        const QString name = QString::fromLatin1(words[random() % 5]);
        const int limit = static_cast<int>(random() % 8);
        dialog->nameField()->selectAll();
        QTest::keyClicks(dialog->nameField(), name);
        dialog->timeField()->selectAll();
        // The Delete is needed for the empty limit: typing "" sends no keys, so the selected old
        // value would stay in the field.
        QTest::keyClick(dialog->timeField(), Qt::Key_Delete);
        QTest::keyClicks(dialog->timeField(), QString::fromLatin1(limits[limit]));
        if (random() % 2) dialog->writesBox()->click();
        const int before = dialog->loads();
        dialog->settingsSaveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loads() > before; }, kDeadlineMs));
        // Names are saved without the blanks around them, so " gamma " must read back as "gamma".
        lastName = name.trimmed();
        lastLimit = expectedLimits[limit];
        lastWrites = dialog->writesBox()->isChecked();
        EXPECT_EQ(dialog->timeField()->text(), QString::number(lastLimit));
        board.window.layer().dismissTop();
        // The old dialog has to be gone before the next round. open() takes the dialog it finds on
        // the card, and one still closing would pass for the new one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return board.window.open() == 0; }, kDeadlineMs));
        if (round % 2 == 1) {
            // The world is dropped before the engine restarts and built anew afterwards, so it
            // never spans a restart. This happens after rounds 1 and 3; round 2 is the one that
            // reads values back across it.
            board.world.reset();
            board.engine.restart();
            board.world = std::make_unique<FlowsWorld>(board.engine);
            ASSERT_TRUE(board.world->waitFor([&] { return board.world->loaded(); })) << board.engine.errors();
        }
    }
}

TEST(ScriptDialogOnTheEngine, ASettingsSaveAfterTheManifestWasSavedOnTheCodeTabKeepsWhatThatSaved) {
    ScriptBoard board;
    ScriptDialog* dialog = board.open("mailer");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    // Typed on the settings tab, not saved yet.
    dialog->lockField()->selectAll();
    QTest::keyClicks(dialog->lockField(), "mail-lock");

    dialog->showTab(ScriptTab::code);
    dialog->chooseFile("script.json");
    // Both the name and the text are awaited, so the edit below cannot be made before the
    // manifest's own text has landed in the editor.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->currentFile() == "script.json" && dialog->code().toStdString() == kManifest; },
                                kDeadlineMs));
    // This version adds a name, a limit of 25 and a second secret, changes the description, and
    // drops params and setEnv. It has no lock, so the "mail-lock" in the final file can come from
    // the form alone.
    const std::string edited = R"({
  "entry": "main.py",
  "name": "Evening mail",
  "description": "Sends the evening mail",
  "timeoutMinutes": 25,
  "plugins": {
    "DB": "postgres"
  },
  "env": {
    "MAIL_TOKEN": "script.mailer.token",
    "MAIL_KEY": "script.mailer.key"
  }
}
)";
    dialog->editor()->setPlainText(QString::fromStdString(edited));
    ASSERT_TRUE(dialog->codeSaveButton()->isEnabled());
    dialog->codeSaveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->busy(); }, kDeadlineMs));
    ASSERT_EQ(board.window.error(), "");
    // The settings tab comes to show what was saved, beside what was typed there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->nameField()->text() == "Evening mail"; }, kDeadlineMs));
    EXPECT_EQ(dialog->descriptionField()->toPlainText(), "Sends the evening mail");
    EXPECT_EQ(dialog->timeField()->text(), "25");
    EXPECT_EQ(dialog->lockField()->text(), "mail-lock");
    EXPECT_TRUE(dialog->form().params.empty());
    auto* secrets = board.window.find<QLabel>("secretsHint");
    ASSERT_NE(secrets, nullptr);
    EXPECT_EQ(secrets->text(),
              "MAIL_TOKEN ← script.mailer.token · MAIL_KEY ← script.mailer.key — set them under Settings → Secrets.");

    dialog->showTab(ScriptTab::settings);
    dialog->writesBox()->click();
    const int before = dialog->loads();
    dialog->settingsSaveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loads() > before; }, kDeadlineMs)) << dialog->error().toStdString();
    EXPECT_EQ(dialog->error(), "");
    const Json kept = parseJson(readFile(board.scriptFolder() / "script.json"));
    EXPECT_EQ(textOr(kept, "name"), "Evening mail");
    EXPECT_EQ(textOr(kept, "description"), "Sends the evening mail");
    EXPECT_EQ(kept.value("timeoutMinutes", 0), 25);
    EXPECT_EQ(textOr(kept, "lock"), "mail-lock");
    EXPECT_EQ(kept.value("writes", false), true);
    // Both secrets are still there, so the settings save started from the manifest as saved on the
    // Code tab. Starting from the copy read at opening would have brought back the single one.
    EXPECT_EQ(objectOr(kept, "env").size(), 2u);
    EXPECT_EQ(dialog->nameField()->text(), "Evening mail");
}

TEST(ScriptDialogOnTheEngine, ASettingsSaveChangesOnlyWhatItEditsOfTheManifestAnotherWindowChanged) {
    // The second client is run through Python, so without that module the test is skipped instead
    // of failing for a reason that has nothing to do with the dialog.
    if (!testing::pythonSpeaksWebSockets()) GTEST_SKIP() << "python3 has no websockets module to be the other window";
    ScriptBoard board;
    ScriptDialog* dialog = board.open("mailer");
    ASSERT_NE(dialog, nullptr) << board.engine.errors();
    // Another window saves the manifest with another description and a time limit while this
    // one has the form open; the person changes the time limit and the name only.
    Json theirs = parseJson(kManifest);
    theirs["description"] = "Sends the mail twice";
    theirs["timeoutMinutes"] = 40;
    theirs["retries"] = 2;
    // Keeps the first argument and drops the 7, so what the other window sends differs from the
    // opened manifest in params too.
    theirs["params"] = Json::array({theirs["params"][0]});
    ASSERT_TRUE(testing::askAsAnotherClient(
        board.engine.port(), Json::array({Json::array({"scripts:save", Json::array({"mailer", Json{{"json", theirs}}})})})));
    dialog->nameField()->selectAll();
    QTest::keyClicks(dialog->nameField(), "Mailer");
    dialog->timeField()->selectAll();
    QTest::keyClicks(dialog->timeField(), "15");
    const int before = dialog->loads();
    dialog->settingsSaveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loads() > before; }, kDeadlineMs)) << dialog->error().toStdString();
    const Json kept = parseJson(readFile(board.scriptFolder() / "script.json"));
    // Three outcomes meet in one file. The description was not edited here, so the other window's
    // text stays. "retries" is unknown to the form and stays as well. The limit was changed on
    // both sides, 40 there and 15 here, and the value typed in this window wins.
    EXPECT_EQ(textOr(kept, "description"), "Sends the mail twice");
    EXPECT_EQ(kept.value("retries", 0), 2);
    EXPECT_EQ(textOr(kept, "name"), "Mailer");
    EXPECT_EQ(kept.value("timeoutMinutes", 0), 15);
    // What nobody changed is written as the form writes it.
    EXPECT_EQ(textOr(kept, "lock"), "mailer");
    EXPECT_EQ(dialog->descriptionField()->toPlainText(), "Sends the mail twice");
}

TEST(ScriptManifestOverTheBoard, TakesTheFormsKeysThePersonEditedOrNobodyChanged) {
    const std::string id = "mailer";
    // This test calls the merge functions directly and needs no server. `read` is the manifest the
    // form was filled from, and `now` further down is what the board holds by the time of the
    // save.
    const Json read = parseJson(R"({"entry": "main.py", "name": "Mailer", "description": "Old", "timeoutMinutes": 10})");
    const ScriptForm readForm = scriptFormOf(read, id);
    ScriptForm form = readForm;
    form.name = QStringLiteral("  Post  ");
    const Json now = parseJson(R"({"entry": "run.py", "name": "Mailer", "description": "New", "timeoutMinutes": 30, "extra": 1})");
    const Json sent = manifestOverBoard(read, readForm, form, now, id);
    // Keys count as edited by comparing the form with the form as it was read. Defaults that the
    // form filled in, such as the lock, are therefore not edits.
    EXPECT_EQ(editedManifestKeys(read, readForm, form, id), std::vector<std::string>{"name"});
    // "name" comes from the form, trimmed to "Post". The other keys in `now` win over the form's
    // older values, so the entry is run.py and the limit 30. The keys that `now` lacks, writes,
    // lock, plugins and params, are filled in from the form.
    EXPECT_EQ(sent.dump(), parseJson(R"({"entry": "run.py", "name": "Post", "description": "New", "timeoutMinutes": 30, "extra": 1,
        "writes": false, "lock": "mailer", "plugins": {}, "params": []})").dump());
    // A key another window set that was missing when the form was read is its to keep too.
    const Json locked = parseJson(R"({"name": "Mailer", "description": "Old", "timeoutMinutes": 10, "lock": "shared"})");
    // The form's lock reads "mailer", its default, both when read and when saved, so it is not an
    // edit and "shared" from the board is kept.
    EXPECT_EQ(textOr(manifestOverBoard(read, readForm, form, locked, id), "lock"), "shared");
}

TEST(WorkflowDialogOnTheEngine, ABindingReachesTheWorkflowFileAndMissingPiecesAreTagged) {
    ScriptBoard board;
    // The operations get a function that returns the board's api instead of the api itself. The
    // lambda holds the board by reference, so the board must outlive each use of these operations.
    auto api = workflowOperations([&]() { return board.world->api(); });
    showWorkflowDialog(&board.window.widget, "mailing", api);
    ASSERT_TRUE(QTest::qWaitFor([&] { return WorkflowDialog::in(board.window.card()) != nullptr; }, kDeadlineMs));
    WorkflowDialog* dialog = WorkflowDialog::in(board.window.card());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loads() == 1; }, kDeadlineMs));
    EXPECT_EQ(board.window.title(), "Morning mailing");
    EXPECT_EQ(board.window.subtitle(), "The pieces of the board that do one job together, and what that job needs.");
    EXPECT_EQ(board.window.error(), "");
    auto* pick = board.window.find<Pick>("binding");
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->itemText(0), "Not chosen");
    // The script the board lacks is a warning tag; the empty skills read "none"; no watchers line.
    QStringList pieces;
    for (auto* piece : board.window.card()->findChildren<QLabel*>("piece")) pieces << piece->text();
    EXPECT_EQ(pieces, QStringList({"mailer", "ghost — missing"}));
    EXPECT_EQ(board.window.card()->findChildren<QLabel*>("piece")[1]->toolTip(), "Not on this board");
    QStringList parts;
    for (auto* part : board.window.card()->findChildren<QWidget*>("part")) parts << part->accessibleName();
    EXPECT_EQ(parts, QStringList({"Scripts", "Recordings", "Skills", "Bots", "Tasks"}));
    auto* secret = board.window.find<QLabel>("secret");
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->accessibleName(), "script.mailer.token: not set — add it under Settings → Secrets");

    const fs::path file = fs::path(board.engine.dataFolder()) / "workflows" / "mailing" / "workflow.json";
    // Calls bind directly, with an id that no fixture sets up. The workflow's file takes the id as
    // sent.
    dialog->bind("MAIL", "gmail_work");
    // A binding that was accepted is followed by a reload, so each successful change raises the
    // count by exactly one: 2 here and 3 after the removal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loads() == 2; }, kDeadlineMs));
    EXPECT_EQ(textOr(objectOr(parseJson(readFile(file)), "bindings"), "MAIL"), "gmail_work");
    EXPECT_EQ(dialog->workflow()->plugins.at(0).chosen, "gmail_work");
    // "Not chosen" sends the empty id, which removes the binding.
    pick = board.window.find<Pick>("binding");
    ASSERT_NE(pick, nullptr);
    pick->choose(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loads() == 3; }, kDeadlineMs));
    EXPECT_EQ(objectOr(parseJson(readFile(file)), "bindings").size(), 0u);
    // A role the workflow does not need is refused: "Not saved." and no reload.
    dialog->bind("NOPE", "gmail_work");
    // A refusal brings no reload, so here the wait has to be on the error text; the count staying
    // at 3 is checked afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->error() == "Not saved."; }, kDeadlineMs));
    EXPECT_EQ(dialog->loads(), 3);
    board.window.layer().dismissTop();

    showWorkflowDialog(&board.window.widget, "gone", api);
    ASSERT_TRUE(QTest::qWaitFor([&] { return WorkflowDialog::in(board.window.card()) != nullptr; }, kDeadlineMs));
    // The dialog is looked up anew on each try. The one dismissed just before stands at 3 loads,
    // so a count of 1 can belong only to the new dialog. As with scripts, a load that finds
    // nothing still counts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return WorkflowDialog::in(board.window.card())->loads() == 1; }, kDeadlineMs));
    EXPECT_EQ(board.window.error(), "That workflow is not on the board.");
    EXPECT_EQ(board.window.title(), "Workflow");
}

}  // namespace script_dialog_engine_test
}  // namespace velka::app
