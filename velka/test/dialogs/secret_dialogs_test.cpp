// The secret, credentials and details dialogs: each opens only with something to ask, starts
// with every field empty, and closes with what the person typed under its own rules (as typed,
// trimmed and filled only, or the suggestion where a field was left blank).
#include "dialogs/credentials_dialog.hpp"
#include "dialogs/details_dialog.hpp"
#include "dialogs/secret_dialog.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>

#include "dialog_window.hpp"

namespace velka::app {
namespace secret_dialogs_test {

using testing::DialogWindow;
using testing::settled;

// Goes through TemplateField::fromJson rather than filling the struct, so a key left out of the
// JSON takes the parser's own default. Several tests rely on that for "required", "secret" and
// "multiline".
TemplateField secretField(const char* json) { return TemplateField::fromJson(Json::parse(json)); }

// The hint under a field: the label of the block's last line, when it is not the field's own.
QStringList labelsOf(QWidget* card) {
    QStringList texts;
    // isHidden() reads the label's own flag and not that of its ancestors. A hint the dialog has
    // put away still sits in the card, and this check keeps it out of the list.
    for (auto* label : card->findChildren<QLabel*>())
        if (!label->isHidden()) texts << label->text();
    return texts;
}

TEST(SecretDialog, NothingOpensWithoutFields) {
    DialogWindow window;
    auto answer = showSecretDialog(&window.widget, {}, "Keys");
    // This has to be an ASSERT ahead of result(): on an unfinished QFuture that call blocks, and
    // the test would hang instead of failing.
    ASSERT_TRUE(answer.isFinished());
    EXPECT_EQ(answer.result(), std::nullopt);
    EXPECT_EQ(window.open(), 0);
}

TEST(SecretDialog, KnownValuesChooseOnlyTheHelpAndEveryFieldStartsEmpty) {
    const TemplateField token = secretField(
        R"({"name": "token", "label": "Token", "required": true, "secret": true,
            "showWhen": {"field": "where", "is": ["cloud", "server"]},
            "help": {"cloud": "From the cloud console.", "server": "From your own server."}})");
    // Both rounds use the same field, whose "showWhen" names "where" as the deciding field. The
    // value given for it picks the text: "cloud" shows the first help, "server" the second.
    for (const auto& [where, help] : std::vector<std::pair<std::string, QString>>{{"cloud", "From the cloud console."},
                                                                                  {"server", "From your own server."}}) {
        DialogWindow window;
        // The known values also carry a value for "token" itself, so the isEmpty() check below
        // shows that a known value is not put back into the field.
        auto answer = showSecretDialog(&window.widget, {token}, "Connect Acme", {{"where", where}, {"token", "kept"}});
        EXPECT_EQ(window.title(), "Connect Acme");
        EXPECT_EQ(window.subtitle(), "Saved straight to the encrypted vault. It never goes into the chat.");
        EXPECT_TRUE(labelsOf(window.card()).contains(help)) << where;
        auto* line = window.find<QWidget>("token")->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->text().isEmpty());
        EXPECT_EQ(window.widget.focusWidget(), line);
        window.layer().dismissTop();
        ASSERT_TRUE(settled(answer));
    }
}

TEST(SecretDialog, SaveFollowsTheRequiredFieldsAndValuesComeBackAsTyped) {
    // Blankness decides whether the dialog saves, yet it does not change the value. Three spaces
    // count as empty and keep Save off, while "  key  " saves and comes back with its four spaces.
    // The first case fills the optional field to show that it cannot stand in for the required
    // one.
    struct Case {
        const char* name;
        QString required;
        QString optional;
        bool saves;
    } cases[] = {{"requiredEmpty", "", "x", false},
                 {"requiredBlanks", "   ", "", false},
                 {"blanksAroundKept", "  key  ", "", true},
                 {"optionalLeftEmpty", "key", "", true}};
    const TemplateField required = secretField(R"({"name": "key", "label": "API key", "required": true, "hint": "sk-…"})");
    const TemplateField optional = secretField(R"({"name": "org", "label": "Organisation", "required": false})");
    for (const auto& c : cases) {
        DialogWindow window;
        auto answer = showSecretDialog(&window.widget, {required, optional}, "Keys");
        EXPECT_TRUE(labelsOf(window.card()).contains("optional"));
        auto* save = window.button("Save");
        EXPECT_FALSE(save->isEnabled()) << c.name;
        auto* key = window.find<QWidget>("key")->findChild<QLineEdit*>();
        EXPECT_EQ(key->placeholderText(), "sk-…");
        QTest::keyClicks(key, c.required);
        window.find<QWidget>("org")->findChild<QLineEdit*>()->setText(c.optional);
        EXPECT_EQ(save->isEnabled(), c.saves) << c.name;
        // Return in the field must obey the same rule as the button. Pressing it in the refused
        // cases too shows that a disabled Save also holds for the keyboard.
        QTest::keyClick(key, Qt::Key_Return);
        if (!c.saves) {
            EXPECT_FALSE(answer.isFinished()) << c.name;
            continue;
        }
        ASSERT_TRUE(settled(answer));
        // A field left empty is still part of the answer: "optionalLeftEmpty" gives two entries,
        // "key" with its text and "org" with an empty string.
        EXPECT_EQ(answer.result(), std::optional<TemplateValues>(TemplateValues{{"key", c.required.toStdString()},
                                                                                {"org", c.optional.toStdString()}}))
            << c.name;
    }
}

TEST(SecretDialog, AllOptionalFieldsSaveEmpty) {
    DialogWindow window;
    const TemplateField a = secretField(R"({"name": "a", "label": "A"})");
    const TemplateField b = secretField(R"({"name": "b", "label": "B", "markOptional": false})");
    auto answer = showSecretDialog(&window.widget, {a, b}, "Keys");
    // Both fields are optional, but "markOptional": false takes the word away from B, so it is
    // counted once.
    EXPECT_EQ(labelsOf(window.card()).count("optional"), 1);
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    EXPECT_EQ(answer.result(), std::optional<TemplateValues>(TemplateValues{{"a", ""}, {"b", ""}}));
}

TEST(SecretDialog, ASingleLineIsMaskedUntilShowAndSeveralLinesAreDrawnTransparent) {
    DialogWindow window;
    const TemplateField line = secretField(R"({"name": "key", "label": "Key"})");
    const TemplateField pem = secretField(R"({"name": "pem", "label": "Private key", "multiline": true})");
    auto answer = showSecretDialog(&window.widget, {line, pem}, "Keys");
    auto* single = window.find<QWidget>("key")->findChild<QLineEdit*>();
    EXPECT_EQ(single->echoMode(), QLineEdit::Password);
    // Both fields name their button "secretToggle", so the lookup starts at the field's own
    // widget; from the card it could return the other one.
    auto* toggle = window.find<QWidget>("key")->findChild<QPushButton*>("secretToggle");
    EXPECT_EQ(toggle->text(), "Show");
    toggle->click();
    EXPECT_EQ(single->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(toggle->text(), "Hide");

    auto* lines = window.find<QWidget>("pem")->findChild<QPlainTextEdit*>();
    ASSERT_NE(lines, nullptr);
    // Never the mask character: the text is there, drawn in a transparent colour.
    QTest::keyClicks(lines, "-----BEGIN");
    // Return in a box of several lines is text, unlike in a single line, where it saves. It must
    // add a line break and leave the dialog open.
    QTest::keyClick(lines, Qt::Key_Return);
    QTest::keyClicks(lines, "abc");
    EXPECT_EQ(lines->toPlainText(), "-----BEGIN\nabc");
    EXPECT_FALSE(answer.isFinished());
    EXPECT_EQ(lines->palette().color(QPalette::Text).alpha(), 0);
    EXPECT_NE(lines->styleSheet().indexOf("transparent"), -1);
    EXPECT_EQ(labelsOf(window.card()).filter(QString(QChar(0x2022))).size(), 0);
    // Six lines high.
    QFont mono = lines->font();
    mono.setFamily("monospace");
    mono.setPixelSize(12);
    // The metrics come from a copy of the box's font set to the family and size expected here, as
    // line spacing depends on the fonts installed. With a spacing of 14 pixels the box is 6 * 14 +
    // 22 = 106 high.
    EXPECT_EQ(lines->height(), 6 * QFontMetrics(mono).lineSpacing() + 22);
    auto* showLines = window.find<QWidget>("pem")->findChild<QPushButton*>("secretToggle");
    showLines->click();
    EXPECT_NE(lines->palette().color(QPalette::Text).alpha(), 0);
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    EXPECT_EQ(answer.result()->at("pem"), "-----BEGIN\nabc");
}

TEST(CredentialsDialog, TheSubtitleCountsTheSettings) {
    EXPECT_TRUE(credentialsSubtitle(1).startsWith("One setting is needed before this can run. They are encrypted"));
    EXPECT_TRUE(credentialsSubtitle(3).startsWith("3 settings are needed before this can run."));
    EXPECT_TRUE(credentialsSubtitle(3).endsWith("never sent to a model."));
}

TEST(CredentialsDialog, OnlyTheFilledSettingsComeBackTrimmed) {
    DialogWindow window;
    auto none = showCredentialsDialog(&window.widget, {.name = "TASK-4"});
    ASSERT_TRUE(none.isFinished());
    EXPECT_EQ(none.result(), std::nullopt);
    EXPECT_EQ(window.open(), 0);

    const CredentialTarget target = CredentialTarget::fromJson(Json::parse(
        R"({"name": "TASK-4", "needed": [{"name": "user", "label": "User name"},
            {"name": "password", "label": "Password", "secret": true}, {"name": "host", "label": "Host"}]})"));
    auto answer = showCredentialsDialog(&window.widget, target);
    EXPECT_EQ(window.title(), "Connect TASK-4");
    EXPECT_TRUE(window.subtitle().startsWith("3 settings are"));
    EXPECT_TRUE(labelsOf(window.card()).contains("password"));  // the name is the hint
    EXPECT_EQ(window.find<QLineEdit>("password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.find<QLineEdit>("user")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(window.widget.focusWidget(), window.find<QLineEdit>("user"));
    auto* save = window.button("Save");
    EXPECT_FALSE(save->isEnabled());
    window.find<QLineEdit>("user")->setText("   ");
    EXPECT_FALSE(save->isEnabled());
    // One filled setting is enough to save. The blanks in "user" did not count as one, and "host"
    // is still empty.
    QTest::keyClicks(window.find<QLineEdit>("password"), "  hunter2 ");
    EXPECT_TRUE(save->isEnabled());
    QTest::keyClick(window.find<QLineEdit>("password"), Qt::Key_Return);
    ASSERT_TRUE(settled(answer));
    // The map holds a single entry: "user" trims to nothing and "host" was left alone, so both are
    // missing instead of being empty. The password loses the blanks around it, where the secret
    // dialog would have kept them.
    EXPECT_EQ(answer.result(), std::optional<CredentialValues>(CredentialValues{{"password", "hunter2"}}));
}

TEST(DetailsDialog, TheFrameSaysWhoAsksAndEachHintSaysWhatBlankMeans) {
    DialogWindow window;
    auto none = showDetailsDialog(&window.widget, {});
    ASSERT_TRUE(none.isFinished());
    EXPECT_EQ(none.result(), std::nullopt);

    // The request names neither a bot nor a title, so the frame falls back to "The bot" and "A few
    // details".
    auto answer = showDetailsDialog(&window.widget, DetailRequest::fromJson(Json::parse(
        R"({"fields": [{"name": "folder", "label": "Folder", "hint": "~/work"},
                       {"name": "apiToken", "label": "Token for the service"},
                       {"name": "account", "label": "Account"}]})")));
    EXPECT_EQ(window.title(), "A few details");
    EXPECT_EQ(window.subtitle(), "The bot needs these before filing the work. Where an answer is suggested, leaving it "
                                 "blank accepts it.");
    const QStringList labels = labelsOf(window.card());
    EXPECT_TRUE(labels.contains("Blank means: ~/work"));
    EXPECT_EQ(labels.count("Needs an answer — nothing is assumed here."), 2);
    EXPECT_EQ(window.find<QLineEdit>("folder")->placeholderText(), "~/work");
    // Nothing in the JSON marks this field as secret, so the masking comes from how it is named or
    // labelled.
    EXPECT_EQ(window.find<QLineEdit>("apiToken")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.find<QLineEdit>("account")->echoMode(), QLineEdit::Normal);

    window.button("Save")->click();
    // Save stays clickable here and explains itself instead of being disabled. Two of the three
    // fields have no hint, so the message counts them; once one is left, it gives that field's
    // label.
    EXPECT_EQ(window.error(), "2 of these have no suggested answer and need one from you.");
    QTest::keyClicks(window.find<QLineEdit>("account"), "ada");
    EXPECT_TRUE(window.error().isEmpty());
    QTest::keyClick(window.find<QLineEdit>("account"), Qt::Key_Return);
    EXPECT_EQ(window.error(), "Token for the service has no suggested answer, so it needs one from you.");
    QTest::keyClicks(window.find<QLineEdit>("apiToken"), " s3cret ");
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    // Answers come in the order of the fields, although "account" was typed before "apiToken". The
    // untouched folder carries its hint as the value, with assumed set.
    const std::vector<DetailAnswer> expected{{.label = "Folder", .value = "~/work", .assumed = true, .secret = false},
                                             {.label = "Token for the service", .value = "s3cret", .assumed = false, .secret = true},
                                             {.label = "Account", .value = "ada", .assumed = false, .secret = false}};
    EXPECT_EQ(answer.result(), std::optional<std::vector<DetailAnswer>>(expected));
}

TEST(DetailsDialog, AnswersTakeTheSuggestionOnlyForABlankField) {
    const std::vector<NeededDetail> fields{{.name = "folder", .label = "Folder", .hint = "~/work"},
                                           {.name = "date", .label = "Date", .hint = "today"},
                                           {.name = "who", .label = "Who"}};
    // Assumed tells whether the field was blank, not whether the value equals the hint. " \t" for
    // the folder gives "~/work" as assumed, and the same text typed by hand gives it as not
    // assumed.
    struct Case {
        const char* name;
        std::vector<QString> typed;
        std::vector<std::pair<std::string, bool>> answers;  // value, assumed
        QString error;
    } cases[] = {
        {"blanksTakeTheSuggestion", {" \t", "", "me"}, {{"~/work", true}, {"today", true}, {"me", false}}, ""},
        {"typedEqualToTheSuggestion", {"~/work", " today ", "me"}, {{"~/work", false}, {"today", false}, {"me", false}}, ""},
        {"oneUnanswered", {"", "", "  "}, {}, "Who has no suggested answer, so it needs one from you."},
    };
    for (const auto& c : cases) {
        const DetailOutcome outcome = answerDetails(fields, c.typed);
        EXPECT_EQ(outcome.error, c.error) << c.name;
        // An outcome with an error carries no answers, so "oneUnanswered" expects none even though
        // two fields could take their hints. The ASSERT also keeps the loop below from indexing
        // past the end.
        ASSERT_EQ(outcome.answers.size(), c.answers.size()) << c.name;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_EQ(outcome.answers[i].value, c.answers[i].first) << c.name << i;
            EXPECT_EQ(outcome.answers[i].assumed, c.answers[i].second) << c.name << i;
        }
    }
    DialogWindow window;
    auto answer = showDetailsDialog(&window.widget, {.botName = "Scout", .title = "Before filing", .fields = fields});
    EXPECT_EQ(window.title(), "Before filing");
    EXPECT_TRUE(window.subtitle().startsWith("Scout needs these before filing the work."));
    window.layer().dismissTop();
    ASSERT_TRUE(settled(answer));
    // A dismissed dialog gives nullopt, so the hints are not taken as answers.
    EXPECT_EQ(answer.result(), std::nullopt);
}

}  // namespace secret_dialogs_test
}  // namespace velka::app
