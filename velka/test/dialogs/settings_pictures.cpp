// Pictures of the settings dialog on each of its thirteen sections, with rows such as a board
// gives them, in a window with the application's theme: `velka-settings-pictures FOLDER`.
// Run it under a display (Xvfb) to see them as a person would.
#include "dialogs/dialog_layer.hpp"
#include "dialogs/update_dialog.hpp"
#include "theme/theme.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <map>

namespace velka::app::settings_pictures {

using Rows = std::vector<UpdateItem>;

// Leaves the note unset, so a row that needs one, like "notes" under plugins, is written out in
// full. Without a fourth argument the group stays nullopt, which is different from an empty
// heading.
UpdateItem row(std::string id, std::string title, std::string detail, std::optional<std::string> group = std::nullopt) {
    return {.id = std::move(id), .title = std::move(title), .detail = std::move(detail), .group = std::move(group)};
}

// Twelve sections have rows here. UpdateKind::me has none, and a kind missing from the map is
// listed as empty. One task has a title far longer than the others, so its picture also shows how
// the dialog treats long text.
std::map<UpdateKind, Rows> sampleRows() {
    return {
        {UpdateKind::categories,
         {row("work", "Work", "2 roles, 2 bots and 4 tasks"), row("personal", "Personal", "1 role and 1 bot"),
          row("garden", "Garden", "Nothing on this board yet.")}},
        {UpdateKind::roles,
         {row("chief-of-staff", "Chief of staff", "Takes from Start, leaves in Done · 1 bot(s)", "All"),
          row("work-developer", "Developer", "Takes from Start, leaves in Test · 2 bot(s)", "Work"),
          row("work-writer", "Writer", "Takes from Start, leaves in Done · 0 bot(s)", "Work"),
          row("personal-cook", "Cook", "Takes from Draft, leaves in Done · 1 bot(s)", "Personal")}},
        {UpdateKind::bots,
         {row("velka", "Velka", "Chief of staff · claude-sonnet"), row("scout", "Scout", "Developer · gpt-5"),
          row("quill", "Quill", "Developer · gemini-2.5-pro")}},
        {UpdateKind::board,
         {row("work/backlog", "Draft", "3 task(s)", "Work"), row("work/todo", "Start", "1 task(s)", "Work"),
          row("work/done", "Done", "0 task(s)", "Work"), row("personal/backlog", "Draft", "0 task(s)", "Personal"),
          row("personal/done", "Done", "2 task(s)", "Personal")}},
        {UpdateKind::tasks,
         {row("t1", "TASK-101 Write the report", "Draft · Scout"), row("t2", "TASK-102 Bake bread", "Done · unassigned"),
          row("t3", "TASK-103 Tidy the inbox", "Archived · Quill"),
          row("t4", "TASK-104 Reconcile every invoice of the quarter against the bank's statements and the ledger, "
                    "then write the differences up for the accountant",
              "Start · Scout")}},
        {UpdateKind::plugins,
         {{.id = "notes", .title = "notes", .detail = "", .note = "Written for this board, so there is no settings form."},
          row("imap_box", "Box", "IMAP mailbox"), row("cal", "Calendar", "CalDAV calendar")}},
        {UpdateKind::skills,
         {row("triage", "Triage", "Sorts the incoming mail into the right folders and flags what needs an answer today"),
          row("filing", "Filing", "Files receipts")}},
        {UpdateKind::workflows,
         {row("weekly", "Weekly", "Needs 2 settings and 1 missing piece"), row("ready", "Ready one", "Ready · 1 scripts, 0 recordings, 0 tasks")}},
        {UpdateKind::scripts,
         {row("mail_sorter", "Mail Sorter", "BLOCKED 10 min ago", "Ready one"),
          row("tidy", "Tidy", "Needs attention: a secret it needs is not set", "Weekly"),
          row("loose", "Loose ends", "not run yet", "Not in a workflow"),
          row("__lib", "Shared script code", "4 files every script can use — read-only", "Shared")}},
        {UpdateKind::secrets,
         {row("script.mail.token", "Mail token", "Set · used by Tidy", "Mail"),
          row("script.mail.key", "Mail key", "Not set — the scripts using it will not run · used by Tidy", "Mail")}},
        {UpdateKind::recordings, {row("shop_visit", "Shop visit", "1 steps · takes nothing")}},
        {UpdateKind::machines,
         {row("__this-board", "Account", "Signed in to board.example.com · connected"),
          row("attic", "Attic", "a computer · let in 5/3/2025"), row("phone", "Phone", "android · let in some time ago")}},
    };
}

int run(const QString& folder) {
    applyTheme(*qApp, velkaTheme());
    int failures = 0;
    // Lives outside the loop because the list callback below holds it by reference and must find
    // it alive while a dialog is open.
    const auto rows = sampleRows();
    for (const UpdateKind kind : allUpdateKinds()) {
        // A fresh window per section keeps the state of one picture out of the next. At the end of
        // the round it goes out of scope with the dialog still open in it; nothing waits for
        // closed.
        QWidget window;
        window.resize(1000, 800);
        DialogLayer::install(&window);
        // The picture needs a window that is really up, so the next step waits for it to be
        // exposed, at most ten seconds. Its result is dropped: on a timeout the picture is taken
        // anyway.
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 10'000);
        UpdateDialogInputs inputs{
            .startOn = kind,
            .meForm = [](QWidget* parent) -> QWidget* {
                auto* form = new QLabel(QStringLiteral("The person's name and photo stand here."), parent);
                form->setStyleSheet(QStringLiteral("QLabel { color: #EEF3FA; }"));
                return form;
            },
            .list = [&rows](UpdateKind shown) {
                // The rows are copied into a future that is already finished, so the dialog has no
                // slow read to wait for.
                auto found = rows.find(shown);
                return QtFuture::makeReadyFuture(found == rows.end() ? Rows{} : found->second);
            },
            .open = [](UpdateKind, std::string) { return QtFuture::makeReadyFuture(); },
            .add = [](UpdateKind) { return QtFuture::makeReadyFuture(); },
            .remove = [](UpdateKind, std::string, std::string) { return QtFuture::makeReadyFuture(false); },
            .reorder = [](UpdateKind, std::vector<std::string>) {},
        };
        auto closed = showUpdateDialog(&window, std::move(inputs));
        // qWait() runs the event loop while it waits; a plain sleep would hold up the very events
        // the dialog needs to draw itself.
        QTest::qWait(300);  // let the read land and the styles settle before the picture
        // save() returns false when it cannot write, and the negation adds 1 for it. It does not
        // create the folder, so a missing one makes the saves fail, and the loop still goes
        // through the remaining sections.
        failures += !window.grab().save(folder + "/settings-" + QString::fromStdString(std::string(nameOf(kind))) + ".png");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace velka::app::settings_pictures

int main(int argc, char** argv) {
    // Comes before the count is checked, since QApplication takes argc by reference and removes
    // the options Qt knows. After "-platform offscreen shots" argc is 2 and argv[1] is "shots".
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: velka-settings-pictures FOLDER\n");
        // Exit code 2 means wrong use, 1 that a picture could not be saved, 0 that they all were.
        return 2;
    }
    return velka::app::settings_pictures::run(QString::fromLocal8Bit(argv[1]));
}
