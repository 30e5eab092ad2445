/*
 * Checks how templates are read from a board's folder and how a plug-in's settings become the
 * answers of its template's form again. The fixture templates are copied into the board's folder
 * before each test, so a test may overwrite, link or delete them there. The tests go from whole
 * definitions to icons and code, with the symbolic links that must not be followed, and end with
 * serverSettings and pluginSettings, which pick the template by the beginning of the plug-in's id.
 */
#include "templates/templates.hpp"

#include "board_requests_fixture.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "templates_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velka::testing {
namespace templates_test {

namespace fs = std::filesystem;

class TemplateReading : public BoardRequestsTest {
protected:
    void SetUp() override {
        BoardRequestsTest::SetUp();
        copyTemplateFixtures(folder.str());
    }
};

TemplateWhen when(std::string field, std::vector<std::string> is) { return TemplateWhen{.field = std::move(field), .is = std::move(is)}; }

TEST_F(TemplateReading, FixtureFoldersReadLeniently) {
    const auto templates = loadTemplates(store->dataRoot());
    std::vector<std::string> ids;
    for (const auto& t : templates) ids.push_back(t.id);
    // Folder order; hidden and removed folders, unreadable forms, and forms left without a
    // field are skipped.
    EXPECT_EQ(ids, (std::vector<std::string>{"imap", "nocode", "plain", "smtp"}));

    // Members not named here keep their defaults, and since whole structs are compared, a reader
    // that sets one of them fails the test too.
    const TemplateDefinition imap{
        .id = "imap",
        .name = "Mailbox",
        .description = "Reads and files mail over IMAP.",
        .prefix = "imap",
        .dependencies = {"velka-fixture-mail"},
        .matches = {"mailbox", "Email account!"},
        .fields =
            {
                TemplateField{.name = "nickname", .label = "Nickname", .required = true, .naming = true},
                TemplateField{.name = "IMAP_HOST", .label = "Host", .hint = "imap.example.com", .required = true},
                TemplateField{.name = "IMAP_MODE",
                              .label = "Security",
                              .type = TemplateFieldType::choice,
                              .options = {{"tls", "TLS"}, {"none", "None"}},
                              .help = TemplateHelpByAnswer{{"tls", "Port 993."}, {"", "Pick one."}}},
                TemplateField{.name = "IMAP_PASSWORD", .label = "Password", .secret = true},
                TemplateField{.name = "IMAP_FOLDER", .label = "Folder", .hideWhen = when("IMAP_MODE", {"none"}), .markOptional = false},
                TemplateField{.name = "SMTP_HOST", .label = "Sending host"},
                TemplateField{.name = "SMTP_SERVER", .label = "Sending server", .type = TemplateFieldType::server, .serverPrefix = "smtp"},
            },
        .icon = "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=",
        .askInChat = true,
        .skill = "mail-setup",
    };
    // The positions used from here on follow the order of ids checked above: imap is 0, nocode 1,
    // plain 2.
    EXPECT_EQ(templates[0], imap);

    // Without "id", "name" and "prefix" (or with a blank one) the folder's name stands in.
    const TemplateDefinition plain{
        .id = "plain",
        .name = "plain",
        .description = "",
        .prefix = "plain",
        .fields =
            {
                TemplateField{.name = "TOKEN", .label = " TOKEN ", .secret = true},
                // A choice with no valid option is typed in, and only a server field keeps
                // its prefix; help whose entries are all blank is no help.
                TemplateField{.name = "KIND", .label = "KIND"},
                TemplateField{.name = "LIST", .label = "LIST"},
                TemplateField{.name = "PICK", .label = "PICK", .type = TemplateFieldType::list, .options = {{"a", "A"}}, .help = TemplateHelp("Read me.")},
                TemplateField{.name = "MODE", .label = "MODE"},
            },
    };
    EXPECT_EQ(templates[2], plain);
    EXPECT_EQ(templates[1].name, "No code yet");
}

TEST_F(TemplateReading, IconIsReadUpToItsLimit) {
    const std::string icon = folder / "templates/plain/icon.svg";
    writeFile(icon, std::string(kTemplateIconLimit, 'a'));
    auto plain = findTemplate(store->dataRoot(), "plain");
    ASSERT_TRUE(plain && plain->icon);
    // Base64 writes four characters for every three bytes, and one padded group of four for a
    // remainder. The "+ 4" therefore holds only while the limit is not a multiple of three: 100
    // bytes would give 33 * 4 + 4 = 136 characters.
    EXPECT_EQ(plain->icon->size(), std::string("data:image/svg+xml;base64,").size() + kTemplateIconLimit / 3 * 4 + 4);
    writeFile(icon, std::string(kTemplateIconLimit + 1, 'a'));
    plain = findTemplate(store->dataRoot(), "plain");
    // One byte too many costs the template its icon only; the template itself is still found.
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->icon);
}

TEST_F(TemplateReading, NoTemplatesFolderIsNoTemplates) {
    fs::remove_all(folder / "templates");
    EXPECT_TRUE(loadTemplates(store->dataRoot()).empty());
    // With no templates at all the code is simply absent. This differs from a template that is
    // listed but whose code folder is missing, which throws (see
    // CodeFolderMissingFailsWithTheFileSystemsSentence).
    EXPECT_FALSE(templateCode(store->dataRoot(), "imap"));
}

TEST_F(TemplateReading, CodeIsTheFirstPythonFileOfTheTemplatesOwnFolder) {
    // The imap folder also holds zz_later.py, which sorts after imap_server.py and so is not
    // chosen.
    EXPECT_EQ(templateCode(store->dataRoot(), "imap"), readFile(fixtureTemplates() + "/imap/imap_server.py"));
    EXPECT_EQ(templateCode(store->dataRoot(), "plain"), "x = 1\n");
    // A template without code and an id that no template has both give an empty result, not an
    // exception.
    EXPECT_FALSE(templateCode(store->dataRoot(), "nocode"));
    EXPECT_FALSE(templateCode(store->dataRoot(), "nosuch"));
}

TEST_F(TemplateReading, CodeNeverComesFromOutsideTheTemplatesFolder) {
    TempFolder outside;
    writeFile(outside / "secret.py", "SECRET = 'not for templates'\n");
    // A link named to sort first, leading out of the folder, is passed over.
    fs::create_symlink(outside / "secret.py", folder / "templates/imap/aaa.py");
    EXPECT_EQ(templateCode(store->dataRoot(), "imap"), readFile(fixtureTemplates() + "/imap/imap_server.py"));
    // A link that stays inside the folder counts.
    fs::create_symlink(folder / "templates/imap/zz_later.py", folder / "templates/imap/aab.py");
    // aab.py sorts before imap_server.py and its target lies in the same folder, so the target's
    // text is now the code. The aaa.py link is still there and still passed over.
    EXPECT_EQ(templateCode(store->dataRoot(), "imap"), "print(\"never the code: a later name\")\n");

    // A template whose id names a linked folder that leads outside has no code.
    writeFile(folder / "templates/alias/template.json", R"({"id": "elsewhere", "fields": [{"name": "A"}]})");
    fs::create_symlink(outside.path(), folder / "templates/elsewhere");
    // The form lies in the folder "alias" but calls itself "elsewhere". Code is looked up in the
    // folder named by the id, so the form is found while its code, behind the link, is not.
    ASSERT_TRUE(findTemplate(store->dataRoot(), "elsewhere"));
    EXPECT_FALSE(templateCode(store->dataRoot(), "elsewhere"));
    // A template folder that is itself a link is not one of the board's templates.
    writeFile(outside / "template.json", R"({"id": "linked", "fields": [{"name": "A"}]})");
    fs::create_symlink(outside.path(), folder / "templates/linked");
    EXPECT_FALSE(findTemplate(store->dataRoot(), "linked"));
    // Nor are a form or an icon that lead out of their folder read.
    writeFile(outside / "icon.svg", "<svg>secret</svg>");
    fs::create_directories(folder / "templates/outlinks");
    fs::create_symlink(outside / "template.json", folder / "templates/outlinks/template.json");
    fs::create_symlink(outside / "icon.svg", folder / "templates/plain/icon.svg");
    // The form behind this link is the same outside file with the id "linked", so following the
    // link would make that id appear.
    EXPECT_FALSE(findTemplate(store->dataRoot(), "linked"));
    // As with an icon that is too big, a refused icon leaves the rest of the template readable.
    ASSERT_TRUE(findTemplate(store->dataRoot(), "plain"));
    EXPECT_FALSE(findTemplate(store->dataRoot(), "plain")->icon);
}

TEST_F(TemplateReading, CodeFolderMissingFailsWithTheFileSystemsSentence) {
    writeFile(folder / "templates/alias/template.json", R"({"id": "gone", "fields": [{"name": "A"}]})");
    // A try block, because the message is checked as well as the type. FAIL returns from the test,
    // so a call that does not throw cannot pass.
    try {
        templateCode(store->dataRoot(), "gone");
        FAIL() << "a missing folder has no code to give";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

TEST_F(TemplateReading, ServerSettingsReadTheFormBack) {
    const std::map<std::string, std::string> env{
        {"IMAP_HOST", "mail.example.com"}, {"IMAP_PASSWORD", "hunter2"}, {"IMAP_MODE", "tls"}, {"OTHER", "x"}};
    // The id begins with "imap_", which picks the template. The nickname comes from the name:
    // "imap-my-mail" loses its prefix, and the remaining dash becomes a space, giving "my mail".
    auto settings = serverSettings(store->dataRoot(), "imap_my_mail", "imap-my-mail", env, "");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->templateId, "imap");
    EXPECT_EQ(settings->nickname, "my mail");
    // IMAP_PASSWORD is a secret field, so only its name appears, under "held", and its value stays
    // out of the JSON. OTHER is no field of the form and is dropped.
    EXPECT_EQ(settings->toJson(), parseJson(R"({"templateId": "imap", "nickname": "my mail",
        "values": {"IMAP_HOST": "mail.example.com", "IMAP_MODE": "tls", "nickname": "my mail"},
        "held": ["IMAP_PASSWORD"]})"));

    // The label wins; a name of another form is the nickname as it stands.
    EXPECT_EQ(serverSettings(store->dataRoot(), "imap_my_mail", "imap-my-mail", env, "Work mail")->nickname, "Work mail");
    EXPECT_EQ(serverSettings(store->dataRoot(), "imap_x", "Mail box", {}, "")->nickname, "Mail box");
    // No template's prefix and "_" begins the id.
    EXPECT_FALSE(serverSettings(store->dataRoot(), "imapx", "imapx", env, ""));
    // The prefix has to stand at the start of the id; "imap" further along does not count.
    EXPECT_FALSE(serverSettings(store->dataRoot(), "mail_imap", "mail", env, ""));
    // Without a naming field the nickname is not among the values.
    EXPECT_EQ(serverSettings(store->dataRoot(), "smtp_out", "smtp-out", {{"SMTP_HOST", "relay"}}, "")->toJson(),
              parseJson(R"({"templateId": "smtp", "nickname": "out", "values": {"SMTP_HOST": "relay"}, "held": []})"));
}

TEST_F(TemplateReading, PluginSettingsReadTheBoardsPlugin) {
    openVault();
    board_api::savePlugins(*store, {SentPlugin{.plugin = {.id = "imap_home", .name = "imap-home", .command = "python x.py", .label = "Home"}}});
    board_api::setPluginSecrets(*store, "imap_home", {{"IMAP_HOST", "h"}, {"IMAP_PASSWORD", "p"}});
    auto settings = pluginSettings(*store, "imap_home");
    ASSERT_TRUE(settings);
    // Both settings were stored as secrets, yet IMAP_HOST comes back with its value: the
    // template's field decides what is held back, not the way the setting was stored.
    EXPECT_EQ(settings->toJson(), parseJson(R"({"templateId": "imap", "nickname": "Home",
        "values": {"IMAP_HOST": "h", "nickname": "Home"}, "held": ["IMAP_PASSWORD"]})"));
    // The id begins with the right prefix, but no such plug-in is on the board, so there is
    // nothing to read.
    EXPECT_FALSE(pluginSettings(*store, "imap_nosuch"));
}

}  // namespace templates_test
}  // namespace velka::testing
