// The plug-in form: the name a plug-in will get, answers that depend on a choice set back in
// turn, the sentence naming what is still blank, two columns only for more than five fields on
// a wide window, what editing a built plug-in looks like, the servers a field offers, links in
// the help, and a Save that cannot be left or pressed again while it runs.
#include "dialogs/template_dialog.hpp"

#include "fields/fields.hpp"

#include <QLineEdit>
#include <QPromise>
#include <QRadioButton>
#include <QToolButton>

#include "board_texts.hpp"
#include "dialog_window.hpp"

namespace velka::app {
namespace template_dialog_test {

using namespace template_form;
using testing::DialogWindow;
using testing::settled;

// Forms are written as JSON text and go through fromJson, so the parsing of "showWhen", "naming"
// and "help" is exercised together with the dialog.
TemplateDefinition formOf(const char* json) { return TemplateDefinition::fromJson(Json::parse(json)); }

// A database whose "mode" decides which settings follow: "sub" and "host" show for "a" only,
// and "deep" shows when "sub" is "x".
const char* kCascade = R"({"id": "db", "name": "Database", "description": "Reads a database.", "prefix": "db",
  "fields": [
    {"name": "nickname", "label": "Nickname", "naming": true, "required": true},
    {"name": "mode", "label": "Mode", "type": "choice", "options": [{"value": "a", "label": "A"}, {"value": "b", "label": "B"}]},
    {"name": "sub", "label": "Sub", "type": "choice", "showWhen": {"field": "mode", "is": ["a"]},
     "options": [{"value": "x", "label": "X"}, {"value": "y", "label": "Y"}]},
    {"name": "deep", "label": "Deep", "type": "list", "showWhen": {"field": "sub", "is": ["x"]},
     "options": [{"value": "p", "label": "P"}, {"value": "q", "label": "Q"}]},
    {"name": "host", "label": "Host", "required": true, "showWhen": {"field": "mode", "is": ["a"]}},
    {"name": "password", "label": "Password", "secret": true, "required": true}
  ]})";

// Six plain text fields, or five.
TemplateDefinition textFields(int count) {
    // No field gets a type, a "required" or a "showWhen", so two of these forms differ in the
    // number of their fields and in nothing else.
    Json fields = Json::array();
    for (int i = 1; i <= count; ++i)
        fields.push_back(Json{{"name", "f" + std::to_string(i)}, {"label", "Field " + std::to_string(i)}});
    // The form is called "Six" for a count of five too. The tests find its fields by "f1", "f2"
    // and so on.
    return TemplateDefinition::fromJson(Json{{"id", "t"}, {"name", "Six"}, {"prefix", "t"}, {"fields", fields}});
}

// A submit action that records what it was given and answers when the test says.
struct HeldSubmit {
    // One entry per submit, in order. Its size is how a test tells that a Save was held back or
    // went through twice.
    std::vector<std::pair<std::string, TemplateValues>> calls;
    // Replaced by each submit, so answer() settles the latest one. It is null until the first
    // submit, so a test checks the size of calls before it answers.
    std::shared_ptr<QPromise<std::optional<std::string>>> pending;

    // The action holds a pointer to this object, so the object has to stay in place while a dialog
    // can still submit. Each test closes its dialog before its locals go.
    TemplateSubmit action() {
        return [this](std::string nickname, TemplateValues values) {
            calls.emplace_back(std::move(nickname), std::move(values));
            pending = std::make_shared<QPromise<std::optional<std::string>>>();
            // Started but not finished, the future leaves the dialog in its saving state until
            // answer() is called.
            pending->start();
            return pending->future();
        };
    }
    // No value means the save went through; a text is the error the dialog shows. The result has
    // to be added before finish(), because a finished promise takes no more results.
    void answer(std::optional<std::string> error) {
        pending->addResult(std::move(error));
        pending->finish();
    }
};

// Letters are lowered, each run of other characters becomes one hyphen, and hyphens at the ends
// are dropped: in "My Sales DB #2" the blank and "#" together give the single hyphen before "2".
// An empty nickname gives no name at all, while "?!" is not empty and leaves the bare "x-".
TEST(TemplateForm, WillBeIsThePrefixAndTheNicknameAsASlug) {
    // The umlauts are written as their UTF-8 bytes, and both bytes of a letter fall into one
    // hyphen. The literal is cut after each escape because "b" and "c" are hex digits and would
    // otherwise be read as part of it.
    const struct {
        const char* prefix;
        const char* nickname;
        const char* expected;
    } cases[] = {{"db", "My Sales DB #2", "db-my-sales-db-2"},
                 {"db", "", ""},
                 {"x", "--Hi!! ", "x-hi"},
                 {"x", "\xC3\x9C" "bung n\xC3\xA4" "chste", "x-bung-n-chste"},
                 {"x", "?!", "x-"}};
    for (const auto& c : cases) EXPECT_EQ(willBe(c.prefix, c.nickname), c.expected) << c.nickname;
}

// The second sentence of the subtitle is there only while willBe() has a name to give, so clearing
// the field takes the whole sentence away again.
TEST(TemplateForm, TheSubtitleFollowsTheNamingFieldAsItIsTyped) {
    DialogWindow window;
    HeldSubmit submit;
    auto closed = showTemplateDialog(&window.widget, submit.action(), {.template_ = formOf(kCascade)}, {});
    EXPECT_EQ(window.title(), "Database");
    EXPECT_EQ(window.subtitle(), "Reads a database.");
    QTest::keyClicks(window.find<QWidget>("nickname")->findChild<QLineEdit*>(), "My Sales DB #2");
    EXPECT_EQ(window.subtitle(), "Reads a database. It will be added as db-my-sales-db-2.");
    window.find<QWidget>("nickname")->findChild<QLineEdit*>()->clear();
    EXPECT_EQ(window.subtitle(), "Reads a database.");
    // Dismissing ends the dialog without a save, which the future reports as no value; a finished
    // save reports true.
    window.layer().dismissTop();
    ASSERT_TRUE(settled(closed));
    EXPECT_EQ(closed.result(), std::nullopt);
}

TEST(TemplateForm, ChoicesAndListsStartOnTheirFirstOptionUnlessKnown) {
    const auto form = formOf(kCascade);
    // Nickname, host and password are text fields and get no entry at all, not even an empty one.
    EXPECT_EQ(initialValues(form, {}), (TemplateValues{{"mode", "a"}, {"sub", "x"}, {"deep", "p"}}));
    // A known value that is blank counts as unknown, so "sub" still gets "x", even though "b"
    // hides it. A key the form does not have is passed through.
    EXPECT_EQ(initialValues(form, {{"mode", "b"}, {"sub", ""}, {"other", "kept"}}),
              (TemplateValues{{"mode", "b"}, {"sub", "x"}, {"deep", "p"}, {"other", "kept"}}));
}

TEST(TemplateForm, AChangedChoiceSetsWhatDependsOnItBackInTurnAndTypingNeverDoes) {
    const auto form = formOf(kCascade);
    // Each dependant stands away from its default, so every reset can be seen: "sub" goes from "y"
    // to "x", "deep" from "q" to "p" and "host" from "h1" to empty. "nickname" depends on nothing
    // and stays.
    const TemplateValues before{{"mode", "a"}, {"sub", "y"}, {"deep", "q"}, {"host", "h1"}, {"nickname", "n"}};
    // "sub" and "host" depend on "mode"; "deep" on "sub", so it goes back as well.
    EXPECT_EQ(answered(form.fields, before, "mode", "b"),
              (TemplateValues{{"mode", "b"}, {"sub", "x"}, {"deep", "p"}, {"host", ""}, {"nickname", "n"}}));
    // A dependant already at its default stays, and so do those behind it.
    EXPECT_EQ(answered(form.fields, {{"mode", "a"}, {"sub", "x"}, {"deep", "q"}}, "mode", "b"),
              (TemplateValues{{"mode", "b"}, {"sub", "x"}, {"deep", "q"}, {"host", ""}}));

    // From here the same cascade runs through the real widgets, where the fields also have to show
    // and hide.
    DialogWindow window;
    HeldSubmit submit;
    // "mode" is not among the known values and starts on "a", so "sub" and "host" show. "deep"
    // stays hidden, because "sub" is "y".
    auto closed = showTemplateDialog(&window.widget, submit.action(),
                                     {.template_ = form, .known = {{"sub", "y"}, {"deep", "q"}}}, {});
    // This pointer is used again after the field has been hidden and shown, so the form must keep
    // its widgets and not build them anew.
    auto* host = window.find<QWidget>("host")->findChild<QLineEdit*>();
    QTest::keyClicks(host, "db.example.com");
    EXPECT_FALSE(window.find<QWidget>("deep")->isVisible());
    window.find<QWidget>("sub")->findChildren<QRadioButton*>()[0]->click();
    EXPECT_TRUE(window.find<QWidget>("deep")->isVisible());
    // "sub" goes to "y" once more, so that the change of "mode" finds something to set back.
    window.find<QWidget>("sub")->findChildren<QRadioButton*>()[1]->click();
    window.find<QWidget>("mode")->findChildren<QRadioButton*>()[1]->click();
    EXPECT_FALSE(window.find<QWidget>("host")->isVisible());
    EXPECT_FALSE(window.find<QWidget>("sub")->isVisible());
    // Back on "a": the text reset by the cascade shows empty at once, the choices their first.
    window.find<QWidget>("mode")->findChildren<QRadioButton*>()[0]->click();
    EXPECT_TRUE(host->isVisible());
    EXPECT_EQ(host->text(), "");
    // Both buttons are checked, since this reset comes from the stored answers and not from a
    // click: the first has to be marked and the old one unmarked.
    EXPECT_TRUE(window.find<QWidget>("sub")->findChildren<QRadioButton*>()[0]->isChecked());
    EXPECT_FALSE(window.find<QWidget>("sub")->findChildren<QRadioButton*>()[1]->isChecked());
    EXPECT_EQ(window.find<QWidget>("deep")->findChild<QComboBox*>()->currentText(), "P");
    // An open dialog is closed and its future settled before the test returns, because the submit
    // action points into a local.
    window.layer().dismissTop();
    ASSERT_TRUE(settled(closed));
}

TEST(TemplateForm, ADropDownsOptionChosenAgainKeepsTheAnswersThatDependOnIt) {
    // "host" and "tls" show for the "remote" kind only.
    const auto form = formOf(R"({"id": "q", "name": "Queue", "prefix": "q", "fields": [
      {"name": "kind", "label": "Kind", "type": "list",
       "options": [{"value": "remote", "label": "Remote"}, {"value": "local", "label": "Local"}]},
      {"name": "host", "label": "Host", "showWhen": {"field": "kind", "is": ["remote"]}},
      {"name": "tls", "label": "TLS", "type": "list", "showWhen": {"field": "kind", "is": ["remote"]},
       "options": [{"value": "on", "label": "On"}, {"value": "off", "label": "Off"}]}]})");
    DialogWindow window;
    HeldSubmit submit;
    auto closed = showTemplateDialog(&window.widget, submit.action(), {.template_ = form}, {});
    auto* host = window.find<QWidget>("host")->findChild<QLineEdit*>();
    QTest::keyClicks(host, "mq.example.com");
    // The cast relies on the form building its drop-downs as Pick, which has the choose() used
    // below.
    auto* tls = static_cast<Pick*>(window.find<QWidget>("tls")->findChild<QComboBox*>());
    // "Off" is not the default, so an unwanted reset to "On" would show.
    tls->choose(1);
    auto* kind = static_cast<Pick*>(window.find<QWidget>("kind")->findChild<QComboBox*>());
    // This makes sure option 0 is already the current one; otherwise the next step would be a real
    // change and prove nothing.
    ASSERT_EQ(kind->currentText(), "Remote");
    // "Remote" again: no change, so nothing that depends on it goes back.
    kind->choose(0);
    EXPECT_EQ(host->text(), "mq.example.com");
    EXPECT_EQ(window.find<QWidget>("tls")->findChild<QComboBox*>()->currentText(), "Off");
    // Another kind does reset them.
    kind->choose(1);
    // The first step, to "local", has already emptied "host" and put "tls" back on "On"; returning
    // to "remote" shows the result in the visible fields.
    kind->choose(0);
    EXPECT_EQ(window.find<QWidget>("host")->findChild<QLineEdit*>()->text(), "");
    EXPECT_EQ(window.find<QWidget>("tls")->findChild<QComboBox*>()->currentText(), "On");
    window.layer().dismissTop();
    ASSERT_TRUE(settled(closed));
}

TEST(TemplateForm, AnOptionsLabelShowsAsWrittenWithItsAmpersand) {
    DialogWindow window;
    HeldSubmit submit;
    const auto form = formOf(R"({"id": "t", "name": "T", "prefix": "t", "fields": [
      {"name": "mode", "label": "Mode", "type": "choice",
       "options": [{"value": "a", "label": "Read & write"}, {"value": "b", "label": "<b>bold</b> &amp; more"}]}]})");
    auto closed = showTemplateDialog(&window.widget, submit.action(), {.template_ = form}, {});
    const auto radios = window.find<QWidget>("mode")->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    // Qt takes a single ampersand in a button's text as the mark of a shortcut key and does not
    // draw it. So the text as shown is compared, not the raw one.
    EXPECT_EQ(testing::shownButtonText(radios[0]->text()), "Read & write");
    // Tags and entities in a label have to appear letter by letter, not as formatting.
    EXPECT_EQ(testing::shownButtonText(radios[1]->text()), "<b>bold</b> &amp; more");
    window.layer().dismissTop();
    ASSERT_TRUE(settled(closed));
}

TEST(TemplateForm, TheErrorNamesTheShownRequiredFieldsStillBlank) {
    const auto form = formOf(kCascade);
    // "held" lists the fields that already have a stored value, which may therefore be left blank.
    const TemplateEditing stored{.nickname = "n", .held = {"password"}};
    // One blank field gives "... is needed.", more give a list in the order of the form. A
    // nickname of two spaces counts as blank. With "mode" at "b" the host is hidden and not asked
    // for, and a stored password is not asked for either.
    const struct {
        const char* name;
        TemplateValues values;
        std::optional<TemplateEditing> editing;
        const char* expected;
    } cases[] = {
        {"oneBlank", {{"mode", "a"}, {"nickname", "n"}, {"host", "h"}}, std::nullopt, "Password is needed."},
        {"blanksOnly", {{"mode", "a"}, {"nickname", "  "}, {"host", "h"}, {"password", "p"}}, std::nullopt, "Nickname is needed."},
        {"several", {{"mode", "a"}}, std::nullopt, "Still needed: Nickname, Host, Password."},
        {"hiddenDoesNotCount", {{"mode", "b"}, {"nickname", "n"}}, std::nullopt, "Password is needed."},
        {"storedDoesNotCount", {{"mode", "b"}, {"nickname", "n"}}, stored, ""},
        {"allThere", {{"mode", "a"}, {"nickname", "n"}, {"host", "h"}, {"password", "p"}}, std::nullopt, ""},
    };
    // An empty sentence means that nothing is missing.
    for (const auto& c : cases) EXPECT_EQ(missingText(form, c.values, c.editing), c.expected) << c.name;

    DialogWindow window;
    HeldSubmit submit;
    auto closed = showTemplateDialog(&window.widget, submit.action(), {.template_ = form}, {});
    // No "mode" was given, so it starts on "a". That is why the hidden-or-shown "Host" is in the
    // sentence.
    window.button("Save")->click();
    EXPECT_EQ(window.error(), "Still needed: Nickname, Host, Password.");
    // The check comes before the submit action, which must not have been called at all.
    EXPECT_TRUE(submit.calls.empty());
    // Any change of an answer clears the sentence.
    QTest::keyClicks(window.find<QWidget>("host")->findChild<QLineEdit*>(), "h");
    EXPECT_EQ(window.error(), "");
    window.layer().dismissTop();
    ASSERT_TRUE(settled(closed));
}

TEST(TemplateForm, TwoColumnsOnlyForMoreThanFiveFieldsOnAWideWindow) {
    // Both conditions are needed: six fields at 700 and five fields at 1000 each stay in one
    // column. The cases put the threshold between 700 and 800 without fixing its exact value.
    const struct {
        const char* name;
        int fields;
        int windowWidth;
        int cardWidth;
        bool sideBySide;
    } cases[] = {{"sixAt800", 6, 800, kTemplateWideWidth, true},
                 {"sixAt700", 6, 700, kTemplateNarrowWidth, false},
                 {"fiveAt1000", 5, 1000, kTemplateNarrowWidth, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogWindow window(QSize(c.windowWidth, 800));
        HeldSubmit submit;
        auto closed = showTemplateDialog(&window.widget, submit.action(), {.template_ = textFields(c.fields)}, {});
        EXPECT_EQ(window.frame()->maximumWidth(), c.cardWidth);
        auto* first = window.find<QWidget>("f1");
        auto* second = window.find<QWidget>("f2");
        // Positions mean nothing until the layout has run in the event loop, so the test waits for
        // both fields to have a real width.
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->width() > 100 && second->width() > 100; }));
        // The same y means the same row. In a single column both fields start at the same x, so
        // the check below is false there as well.
        EXPECT_EQ(first->y() == second->y(), c.sideBySide);
        EXPECT_EQ(first->x() < second->x(), c.sideBySide);
        if (c.sideBySide) {
            // Each column is half of what is left after the 18 between them.
            EXPECT_EQ(second->x() - (first->x() + first->width()), kTemplateColumnGap);
            EXPECT_EQ(first->width(), second->width());
            // The third field opens the second row, which starts below the taller of the first
            // two.
            EXPECT_EQ(window.find<QWidget>("f3")->y() - (first->y() + std::max(first->height(), second->height())),
                      kTemplateLineGap);
        } else {
            EXPECT_EQ(second->y() - (first->y() + first->height()), kTemplateLineGap);
        }
        // Each round closes its own dialog, since its window and submit action are destroyed at
        // the end of the loop body.
        window.layer().dismissTop();
        ASSERT_TRUE(settled(closed));
    }
    // The window growing past the threshold turns the same form into two columns.
    DialogWindow window(QSize(700, 800));
    HeldSubmit submit;
    auto closed = showTemplateDialog(&window.widget, submit.action(), {.template_ = textFields(6)}, {});
    EXPECT_EQ(window.frame()->maximumWidth(), kTemplateNarrowWidth);
    window.widget.resize(800, 800);
    // The new width may arrive only after events have been handled, so it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.frame()->maximumWidth() == kTemplateWideWidth; }));
    window.layer().dismissTop();
    ASSERT_TRUE(settled(closed));
}

TEST(TemplateForm, EditingNamesThePluginKeepsItsNameAndLetsStoredValuesStayBlank) {
    DialogWindow window;
    HeldSubmit submit;
    // With "mode" at "b" the host is hidden, and the password is held, so the form can be saved
    // without typing anything.
    auto closed = showTemplateDialog(&window.widget, submit.action(),
                                     {.template_ = formOf(kCascade),
                                      .known = {{"nickname", "Sales"}, {"mode", "b"}},
                                      .editing = TemplateEditing{.nickname = "Sales", .held = {"password"}}},
                                     {});
    EXPECT_EQ(window.title(), "Database: Sales");
    EXPECT_EQ(window.subtitle(), "Change what you need and save. Anything already stored stays as it is unless you "
                                 "type over it.");
    auto* nickname = window.find<QWidget>("nickname")->findChild<QLineEdit*>();
    // Only the naming field is locked, because the plug-in is filed under it; the password below
    // stays open for a new value.
    EXPECT_TRUE(nickname->isReadOnly());
    EXPECT_EQ(nickname->toolTip(), "The name it is filed under, which cannot be changed here");
    auto* password = window.find<QWidget>("password")->findChild<QLineEdit*>();
    EXPECT_FALSE(password->isReadOnly());
    EXPECT_EQ(password->placeholderText(), "Stored — leave blank to keep it");
    window.button("Save")->click();
    // The blank password did not hold the save back, and the unchanged nickname is handed on as
    // the name.
    ASSERT_EQ(submit.calls.size(), 1u);
    EXPECT_EQ(submit.calls[0].first, "Sales");
    submit.answer(std::nullopt);
    ASSERT_TRUE(settled(closed));
    EXPECT_EQ(closed.result(), std::optional<bool>(true));
}

TEST(TemplateForm, AServerFieldOffersThePluginsOfItsPrefixUnderTheirShownNames) {
    const auto form = formOf(R"({"id": "r", "name": "Report", "prefix": "r", "fields": [
        {"name": "db", "label": "Database", "type": "server", "serverPrefix": "db", "hint": "Pick the database."},
        {"name": "mail", "label": "Mail", "type": "server", "serverPrefix": "smtp"}]})");
    // The prefix is matched against the name, not the id: the second plug-in has the id "x" but
    // belongs to "db". The third one fits neither field.
    const std::vector<Plugin> plugins{{.id = "db_sales_main", .name = "db-sales-main"},
                                      {.id = "x", .name = "db-other", .label = "Other one"},
                                      {.id = "web", .name = "web-site"}};
    // The part up to the first hyphen is dropped and the other hyphens become blanks, so
    // "db-sales-main" gives "sales main". A label, as in the second plug-in, is shown instead of
    // all that.
    EXPECT_EQ(shownServerName(plugins[0]), "sales main");
    EXPECT_EQ(shownServerName(plugins[1]), "Other one");
    // Nothing stands before the first hyphen, so there is no prefix to drop and that hyphen
    // becomes a blank too.
    EXPECT_EQ(shownServerName(Plugin{.name = "-odd-name"}), " odd name");
    // Without a prefix nothing is filtered out.
    EXPECT_EQ(fittingPlugins(std::nullopt, plugins).size(), 3u);

    DialogWindow window;
    HeldSubmit submit;
    auto closed = showTemplateDialog(&window.widget, submit.action(), {.template_ = form}, plugins);
    auto* database = window.find<QWidget>("db")->findChild<QComboBox*>();
    // The line that asks for a choice, plus the two plug-ins whose names start with "db".
    ASSERT_EQ(database->count(), 3);
    EXPECT_EQ(database->itemText(0), "Choose one…");
    EXPECT_EQ(database->itemText(1), "sales main");
    EXPECT_EQ(database->itemText(2), "Other one");
    // A server field starts on the request to choose, unlike a list, which starts on its first
    // option.
    EXPECT_EQ(database->currentIndex(), 0);
    EXPECT_EQ(window.find<QWidget>("db")->findChild<QLabel*>("fieldHint")->text(), "Pick the database.");
    auto* mail = window.find<QWidget>("mail")->findChild<QComboBox*>();
    // No plug-in fits "smtp", so only the request is left, and the hint is a sentence built from
    // that prefix.
    EXPECT_EQ(mail->count(), 1);
    EXPECT_EQ(window.find<QWidget>("mail")->findChild<QLabel*>("fieldHint")->text(),
              "There are no smtp servers on the board yet. Add one first, and its credentials are reused here.");
    // Index 0 is the request to choose, so index 1 is the first plug-in. "mail" may stay unchosen,
    // as it is not required.
    static_cast<Pick*>(database)->choose(1);
    window.button("Save")->click();
    ASSERT_EQ(submit.calls.size(), 1u);
    // What is submitted is the plug-in's id, not the name shown in the list.
    EXPECT_EQ(submit.calls[0].second.at("db"), "db_sales_main");
    submit.answer(std::nullopt);
    ASSERT_TRUE(settled(closed));
}

TEST(TemplateForm, WebAddressesInTheHelpAreLinksThatStopAtABlankOrAComma) {
    const QString colour = "#123456";
    const auto link = [&](const QString& address) {
        // Given both values in one call, arg() fills them in a single pass, so a percent sign in
        // an address would not be taken for a placeholder.
        return QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%1</a>").arg(address, colour);
    };
    // The comma ends the first address and stays outside its link. A full stop does not end one,
    // so the last full stop belongs to the second link.
    EXPECT_EQ(helpHtml("See https://a.example/x, then http://b.example/y.", colour),
              "See " + link("https://a.example/x") + ", then " + link("http://b.example/y."));
    // A Google scope looks like an address but names a permission, and it stays plain text.
    EXPECT_EQ(helpHtml("Scope https://www.googleapis.com/auth/drive only", colour),
              "Scope https://www.googleapis.com/auth/drive only");
    // Markup in a help text is escaped, so the only tags in the result are those of the links.
    EXPECT_EQ(helpHtml("<b>no</b> tags", colour), "&lt;b&gt;no&lt;/b&gt; tags");
}

TEST(TemplateForm, WhileSavingNothingClosesItAndAnErrorKeepsTheAnswers) {
    DialogWindow window;
    HeldSubmit submit;
    // "extra" is not a field of the form; it has to reach the submit action all the same.
    auto closed = showTemplateDialog(&window.widget, submit.action(),
                                     {.template_ = formOf(kCascade), .known = {{"extra", "kept"}}}, {});
    QTest::keyClicks(window.find<QWidget>("nickname")->findChild<QLineEdit*>(), "  Sales ");
    QTest::keyClicks(window.find<QWidget>("host")->findChild<QLineEdit*>(), "h");
    auto* password = window.find<QWidget>("password")->findChild<QLineEdit*>();
    QTest::keyClicks(password, "pw");
    // Enter in a one-line field saves.
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_EQ(submit.calls.size(), 1u);
    // The name is handed over trimmed, while the values below keep the nickname exactly as typed,
    // blanks included.
    EXPECT_EQ(submit.calls[0].first, "Sales");
    EXPECT_EQ(submit.calls[0].second,
              (TemplateValues{{"nickname", "  Sales "}, {"mode", "a"}, {"sub", "x"}, {"deep", "p"}, {"host", "h"},
                              {"password", "pw"}, {"extra", "kept"}}));
    // Found by its text and by its object name, this must be one and the same button: Save changes
    // its label while it runs.
    EXPECT_EQ(window.button("Saving…"), window.find<QPushButton>("templateSave"));
    EXPECT_FALSE(window.find<QPushButton>("templateSave")->isEnabled());
    EXPECT_FALSE(window.find<QPushButton>("templateClose")->isEnabled());
    // Three ways are tried while the save runs: the frame's close button, the Save button and
    // Return in a field. Return goes to the field and not to the disabled button, so it has to be
    // held back as well.
    window.frame()->closeButton()->click();
    window.button("Saving…")->click();
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(window.open(), 1);
    EXPECT_EQ(submit.calls.size(), 1u);

    submit.answer("The vault is locked.");
    // The dialog may take up the answer only in the event loop, so the error is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.error() == "The vault is locked."; }));
    EXPECT_TRUE(window.find<QPushButton>("templateSave")->isEnabled());
    EXPECT_EQ(window.find<QPushButton>("templateSave")->text(), "Save");
    EXPECT_EQ(password->text(), "pw");
    // A failed save does not settle the dialog's future; that happens only when it closes.
    EXPECT_FALSE(closed.isFinished());

    // The second try gets a promise of its own, so the next answer() settles this save and not the
    // failed one.
    window.button("Save")->click();
    ASSERT_EQ(submit.calls.size(), 2u);
    submit.answer(std::nullopt);
    ASSERT_TRUE(settled(closed));
    EXPECT_EQ(closed.result(), std::optional<bool>(true));
    EXPECT_EQ(window.open(), 0);
}

TEST(TemplateForm, HelpFollowsTheAnswerItDependsOn) {
    // "port" shows for both modes, so only its help changes. The help is looked up by the answer
    // in "mode", and the entry under the empty key serves answers without their own: "none" has no
    // entry and gets "Any port.".
    const auto form = formOf(R"({"id": "m", "name": "Mail", "prefix": "m", "fields": [
        {"name": "mode", "label": "Security", "type": "choice",
         "options": [{"value": "tls", "label": "TLS"}, {"value": "none", "label": "None"}]},
        {"name": "port", "label": "Port", "showWhen": {"field": "mode", "is": ["tls", "none"]},
         "help": {"tls": "Port 993.", "": "Any port."}}]})");
    DialogWindow window;
    HeldSubmit submit;
    auto closed = showTemplateDialog(&window.widget, submit.action(), {.template_ = form}, {});
    // The label is taken once and read again after the click, so the new text has to appear in the
    // same widget.
    auto* help = window.find<QWidget>("port")->findChild<QLabel*>("fieldHelp");
    EXPECT_EQ(help->text(), "Port 993.");
    window.find<QWidget>("mode")->findChildren<QRadioButton*>()[1]->click();
    EXPECT_EQ(help->text(), "Any port.");
    window.layer().dismissTop();
    ASSERT_TRUE(settled(closed));
}

}  // namespace template_dialog_test
}  // namespace velka::app
