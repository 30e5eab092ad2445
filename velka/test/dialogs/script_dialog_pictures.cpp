// Pictures of the script dialog's code tab on a Python file and a YAML file, of its settings
// tab, and of the workflow dialog, drawn in a window with the application's theme:
// `velka-script-dialog-pictures FOLDER`. Run it under a display (Xvfb) to see them as a person
// would.
#include "dialogs/dialog_layer.hpp"
#include "dialogs/script_dialog.hpp"
#include "dialogs/workflow_dialog.hpp"
#include "openers/dialog_operations.hpp"
#include "theme/theme.hpp"

#include "api/board_api.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdio>

#include "state/state_over_board.hpp"

namespace velka::app::script_dialog_pictures {

// Holds one window for one dialog. The dialog layer is installed before the window is shown, and
// the constructor then waits up to 10 seconds for the window to be exposed. The result of that
// wait is dropped, so a slow display delays the run but doesn't stop it.
struct Page {
    QWidget window;
    Page() {
        window.resize(1100, 860);
        DialogLayer::install(&window);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 10'000);
    }
    // Gives null while no dialog is on top of the layer, so a caller that may ask before the
    // dialog is up has to wait or check.
    QWidget* card() { return DialogLayer::of(&window).top() ? DialogLayer::of(&window).top()->card() : nullptr; }
    // Returns false when the picture could not be written, for example when the folder doesn't
    // exist. The wait keeps the event loop running, so pending paints are done before the window
    // is grabbed.
    bool save(const QString& path) {
        QTest::qWait(300);  // let the styles settle before the picture
        return window.grab().save(path);
    }
};

const char* kPython = R"(import json
from velka_lib import board  # the shared code

MAX_ROWS = 250


def main(rows, limit=10):
    """Sends the morning mail.
    Each row is one person."""
    sent = 0
    for row in rows[:MAX_ROWS]:
        if row.get("active", True) and sent < limit:
            board.send(row["email"], subject=f"Good morning {row['name']}")
            sent += 1
    print(json.dumps({"ok": True, "summary": f"Sent {sent} mails"}))


if __name__ == "__main__":
    main(json.load(open("rows.json")))
)";

// The opening "# How" is also what run() waits for to know that this text has reached the editor,
// so changing the first line means changing that wait too.
const char* kYaml = R"(# How the mailer runs
schedule:
  every: 1
  unit: day
  at: "08:00"
retries: 3
quiet: true
recipients:
  - name: Ada
    email: ada@example.com
  - name: Grace
    email: grace@example.com
)";

// config.yaml is listed before main.py, yet run() waits for main.py to be the file opened first.
// The single entry in "runs" is the one whose log is opened later, so the list must not be empty.
Json loadedScript() {
    return parseJson(R"({"id": "mailer", "readOnly": false,
        "json": {"name": "Morning mail", "description": "Sends the morning mail to everyone on the list who is active.",
                 "timeoutMinutes": 15, "lock": "mail", "writes": true,
                 "plugins": {"DB": "postgres", "MAIL": "gmail"},
                 "params": [{"name": "limit", "type": "number", "description": "How many to send at most", "required": false},
                            {"name": "rows", "type": "object[]", "description": "The people, one row each", "required": true}],
                 "env": {"MAIL_TOKEN": "script.mailer.token"}},
        "files": ["config.yaml", "main.py"],
        "runs": [{"runId": "2026-12-16T08-00-00", "at": "2026-12-16T08:00:00.000Z", "verdict": "OK", "summary": "Sent 12 mails"}]})");
}

// Returns how many pictures could not be saved. Each failed save adds one and the run goes on, so
// one bad file doesn't cost the others.
int run(const QString& folder) {
    applyTheme(*qApp, velkaTheme());
    int failures = 0;
    velka::testing::StateOverFakeBoard state;
    auto kept = state.scope.keep(boardApiProvider);
    // The dialogs read and save through the board API, so nothing is opened until the provider
    // gives a non-null one.
    state.waitFor([&] { return state.scope.read(boardApiProvider) != nullptr; });
    state.board->answerWith("scripts:load", loadedScript());
    // Answers file reads by name: the second argument is the file, main.py gets the Python text
    // and anything else the YAML. Returning nullopt for other operations leaves them unanswered by
    // this function.
    state.board->script([](const std::string& op, const Json& args) -> std::optional<velka::testing::FakeAnswer> {
        if (op != "scripts:file") return std::nullopt;
        velka::testing::FakeAnswer answer;
        answer.kind = velka::testing::FakeAnswer::Kind::value;
        const std::string name = args.size() > 1 && args[1].is_string() ? args[1].get<std::string>() : "";
        answer.value = Json{{"rel", name}, {"text", name == "main.py" ? kPython : kYaml}};
        return answer;
    });
    const std::vector<Named> kinds = {{"gmail", "Gmail"}, {"postgres", "PostgreSQL"}};
    {
        // The page is declared before what the show call returns, so at the end of the block that
        // result goes first and the window after it. The workflow picture then starts with a
        // window of its own.
        Page page;
        auto shown = showScriptDialog(&page.window, kinds, "mailer", state.scope);
        auto* dialog = ScriptDialog::in(page.card());
        // The file's name can be set before its text has come, so both are waited for; otherwise
        // the code could still be empty when the pictures start.
        state.waitFor([&] { return dialog->currentFile() == "main.py" && !dialog->code().isEmpty(); });
        failures += !page.save(folder + "/script-settings.png");
        // Climbs from the name field to the nearest scroll area around it and scrolls that to its
        // end, so the second settings picture shows the fields below the first one's view.
        for (QWidget* up = dialog->nameField(); up; up = up->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                break;
            }
        failures += !page.save(folder + "/script-settings-end.png");
        dialog->showTab(ScriptTab::code);
        // The Python text ends with a newline, so the typed comment lands on a line of its own at
        // the end.
        dialog->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(dialog->editor(), "# more to come");
        failures += !page.save(folder + "/script-code-python.png");
        // Takes the typing back before another file is chosen, so the switch isn't made with an
        // unsaved edit in the editor.
        dialog->editor()->undo();
        dialog->chooseFile("config.yaml");
        state.waitFor([&] { return dialog->currentFile() == "config.yaml" && dialog->code().startsWith("# How"); });
        failures += !page.save(folder + "/script-code-yaml.png");
        dialog->showTab(ScriptTab::runs);
        // The answer is set before the run is opened, since opening asks the board for the log.
        // Its runId is that of the run in loadedScript().
        state.board->answerWith("scripts:run", Json{{"runId", "2026-12-16T08-00-00"},
                                                    {"log", "connecting to the mailbox\nsent 12 of 12\ndone in 4.2 s"}});
        dialog->openRunOf(dialog->loaded()->runs.front());
        state.waitFor([&] { return dialog->openRun().has_value(); });
        failures += !page.save(folder + "/script-runs.png");
    }
    {
        // Mixes what is in order with what is not: a script that is missing, a plugin without
        // candidates and a secret that isn't set, so the picture shows both kinds of row.
        state.board->answerWith("workflows:list", parseJson(R"([{"id": "mailing", "name": "Morning mailing", "description": "",
            "scripts": ["mailer", "ghost"], "recordings": [], "skills": [], "bots": ["mailer-bot"], "tasks": [], "watchers": [],
            "missing": {"scripts": ["ghost"]},
            "plugins": [{"role": "MAIL", "kind": "gmail", "label": "Mailbox", "chosen": "", "using": "gmail_work", "problem": "",
                         "candidates": ["gmail_work"]},
                        {"role": "DB", "kind": "postgres", "label": "Database", "chosen": "", "using": "",
                         "problem": "No postgres plugin", "candidates": []}],
            "secrets": [{"ref": "script.mailer.token", "set": true}, {"ref": "script.mailer.backup", "set": false}]}])"));
        Page page;
        auto shown = showWorkflowDialog(&page.window, "mailing", state.scope);
        // The dialog is looked up afresh on each try, and loads() is asked only once it is found.
        // A count above zero means the list has been taken in.
        state.waitFor([&] { return WorkflowDialog::in(page.card()) && WorkflowDialog::in(page.card())->loads() > 0; });
        failures += !page.save(folder + "/workflow.png");
    }
    return failures;
}

}  // namespace velka::app::script_dialog_pictures

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: velka-script-dialog-pictures FOLDER\n");
        return 2;
    }
    // Exit code 0 means that all pictures were written, 1 that at least one was not, and 2 that no
    // folder was given.
    return velka::app::script_dialog_pictures::run(QString::fromLocal8Bit(argv[1])) == 0 ? 0 : 1;
}
