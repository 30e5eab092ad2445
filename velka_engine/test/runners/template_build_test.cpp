/*
 * Builds plug-in servers from the fixture templates on a temporary board and checks what is left
 * in the data folder and the vault. A build copies the template's code under the plug-ins folder,
 * hands the new server to a callback that registers it, and keeps the given values in the vault.
 * buildFromTemplate throws when it refuses, while buildPlugin wraps it, answers failures as a
 * result and also installs packages. Expectations on saved state drop what is cached in memory
 * first, so that they see what really reached the disk.
 */
#include "runners/template_build.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "fresh_engine.hpp"
#include "board_requests_fixture.hpp"
#include "child_process.hpp"
#include "fake_venv.hpp"
#include "loop_runner.hpp"
#include "platform/platform.hpp"
#include "runners/ai.hpp"
#include "runners/runners.hpp"
#include "scripts/python_env.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"
#include "templates/templates.hpp"
#include "templates_fixture.hpp"
#include "test_paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace velka::testing {
namespace template_build_test {

namespace fs = std::filesystem;

// Each call drives its awaitable on a loop of its own. An exception from the work passes through,
// which failureOf depends on.
template <typename T>
T runOnLoop(boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    return testing::runOnLoop(io, std::move(work));
}

// The failure's sentence of an awaitable that must fail.
template <typename T>
std::string failureOf(boost::asio::awaitable<T> work) {
    try {
        runOnLoop(std::move(work));
    } catch (const std::exception& e) {
        return e.what();
    }
    // Matches none of the expected sentences, so work that succeeds by mistake fails the
    // comparison.
    return "(it did not fail)";
}

// Has to be the passphrase openVault gives the vault, because envFromDisk unlocks with it again.
const char* kPassphrase = "correct horse";

// A board with the fixture templates and an open vault; children see only the system's
// Python and install from a folder of wheels, never from the network.
// The engine comes first: it outlives the board the requests fixture makes in it.
class TemplateBuilding : public testing::EngineSeeingEnvironment, public BoardRequestsTest {
protected:
    // Registers a built server on the board of this test, as the template requests do.
    RegisterServer onBoard() {
        // Held by value in the callback, which is called after this method has returned.
        const runners::RunnerParts parts = runnerParts();
        return [parts](const ServerToRegister& server) { registerOnBoard(parts, server); };
    }
    void SetUp() override {
        BoardRequestsTest::SetUp();
        copyTemplateFixtures(folder.str());
        fs::create_directories(wheels.path());
        // pip takes its options from PIP_ variables: no index, and the wheels folder as the one
        // place to look. HOME points into the test's folder, which keeps a user's own pip settings
        // out.
        environment = {{"PATH", "/usr/bin:/bin"},
                       {"HOME", folder.str()},
                       {"PIP_NO_INDEX", "1"},
                       {"PIP_FIND_LINKS", wheels.str()},
                       {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}};
        // The former sink is kept, because TearDown has to put it back: the new one writes into
        // this object.
        _log = setLogSink([this](std::string_view line) { logged.emplace_back(line); });
        openVault();
    }
    void TearDown() override {
        setLogSink(_log);
        BoardRequestsTest::TearDown();
    }

    // A refused build throws from here and so ends the test; tests that expect a refusal use
    // failureOf instead.
    BuiltServer build(std::string templateId, std::string nickname, TemplateValues values) {
        return runOnLoop(buildFromTemplate(runnerParts(), std::move(templateId), std::move(nickname), std::move(values), onBoard()));
    }

    // The plug-in as the board hands it out.
    std::optional<Json> plugin(const std::string& id) {
        for (const Json& p : board_api::loadPluginsJson(*store))
            if (p.value("id", "") == id) return p;
        return std::nullopt;
    }

    // What the data folder and the vault hold after both were read again from disk.
    SecretMap envFromDisk(const std::string& id) {
        // The cached board and the vault's session both go first, otherwise a value held only in
        // memory would pass for a saved one. The vault is open again on return.
        board_api::invalidate(*store);
        store->vault().clearSession();
        EXPECT_TRUE(store->vault().unlock(kPassphrase));
        return board_api::revealPluginEnv(*store, id);
    }

    void lockVault() {
        store->vault().forget();
        store->vault().clearSession();
        // The tests of refused builds stand on this state, so it is checked here; a failure ends
        // this helper, not the test that called it.
        ASSERT_TRUE(store->vault().isLocked());
    }

    // Empty unless a test puts a wheel in it, and until then no package can be installed.
    TempFolder wheels;
    // Collects every line logged since SetUp; a test that looks for one build's lines clears it
    // before that build.
    std::vector<std::string> logged;

private:
    LineSink _log;
};

// Covers the kinds of value a build treats differently: a host with blanks around it, a mode that
// decides whether the folder field applies, a secret, and the nickname, which is not a variable of
// the server.
const TemplateValues kMyMail{{"nickname", "My Mail!"},
                             {"IMAP_HOST", " mail.example.com "},
                             {"IMAP_MODE", "tls"},
                             {"IMAP_PASSWORD", "hunter2"},
                             {"IMAP_FOLDER", "INBOX"}};

TEST_F(TemplateBuilding, BuildGivesTheServersIdNameFileAndEntry) {
    std::vector<ServerToRegister> registered;
    // Records what the build hands over and then registers it as the board would, so both the call
    // and its effect can be checked.
    const BuiltServer built = runOnLoop(buildFromTemplate(runnerParts(), "imap", "  My Mail! ", kMyMail, [&](const ServerToRegister& s) {
        registered.push_back(s);
        registerOnBoard(runnerParts(), s);
    }));
    const std::string file = folder / "plugins/imap_my_mail/imap_my_mail.py";
    // The nickname is trimmed, then "My Mail!" becomes my_mail behind the template's id, and the
    // name has hyphens instead. The stored list gives names without values and leaves out the
    // nickname.
    EXPECT_EQ(built, (BuiltServer{.id = "imap_my_mail",
                                  .name = "imap-my-mail",
                                  .filePath = file,
                                  .stored = {"IMAP_HOST", "IMAP_MODE", "IMAP_PASSWORD", "IMAP_FOLDER"}}));
    // One build must register its server exactly once.
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0], (ServerToRegister{.id = "imap_my_mail",
                                               .name = "imap-my-mail",
                                               .nickname = "My Mail!",
                                               .command = venvPython(folder.str()) + " " + file}));
    EXPECT_EQ(serverPython(runnerParts()), folder / "plugins/.venv/bin/python");
    // The code is copied unchanged.
    EXPECT_EQ(readFile(file), readFile(fixtureTemplates() + "/imap/imap_server.py"));

    board_api::invalidate(*store);
    // The public entry shows one variable's name and that a value exists, but no value. The label
    // keeps the nickname as it was typed.
    EXPECT_EQ(plugin("imap_my_mail"), (Json{{"id", "imap_my_mail"},
                                            {"name", "imap-my-mail"},
                                            {"transport", "stdio"},
                                            {"command", venvPython(folder.str()) + " " + file},
                                            {"url", ""},
                                            {"envName", "IMAP_HOST"},
                                            {"hasEnvValue", true},
                                            {"label", "My Mail!"}}));
    // The host was given with blanks around it and is kept without them.
    EXPECT_EQ(envFromDisk("imap_my_mail"), (SecretMap{{"IMAP_HOST", "mail.example.com"},
                                                      {"IMAP_MODE", "tls"},
                                                      {"IMAP_PASSWORD", "hunter2"},
                                                      {"IMAP_FOLDER", "INBOX"}}));
    // Values reach the vault only.
    EXPECT_FALSE(anyFileHolds("hunter2"));
    // The plain values are kept for showing again, whereas the password is only named under
    // "held".
    EXPECT_EQ(pluginSettings(*store, "imap_my_mail")->toJson(), parseJson(R"({"templateId": "imap", "nickname": "My Mail!",
        "values": {"IMAP_HOST": "mail.example.com", "IMAP_MODE": "tls", "IMAP_FOLDER": "INBOX", "nickname": "My Mail!"},
        "held": ["IMAP_PASSWORD"]})"));
}

TEST_F(TemplateBuilding, NicknamesMakeIdsAndNames) {
    // A nickname without a letter or digit adds nothing to the id, so the template's own id is
    // used and the name gets "-server" instead.
    const BuiltServer punctuation = build("imap", "?!", {});
    EXPECT_EQ(punctuation.id, "imap");
    EXPECT_EQ(punctuation.name, "imap-server");
    EXPECT_EQ(punctuation.filePath, folder / "plugins/imap/imap.py");
    EXPECT_TRUE(punctuation.stored.empty());
    // Here the two underscores become one in the id, and the name puts "s-" before a part that
    // starts with a digit.
    const BuiltServer digits = build("smtp", "2 Relay__Box", {});
    EXPECT_EQ(digits.id, "smtp_2_relay_box");
    EXPECT_EQ(digits.name, "smtp-s-2-relay-box");
}

TEST_F(TemplateBuilding, RefusedBuildsWriteNothing) {
    // The whole folder is compared before and after, so a half-made folder or a leftover file
    // would show as well.
    const auto before = snapshot(folder.str());
    EXPECT_EQ(failureOf(buildFromTemplate(runnerParts(), "nosuch", "x", {}, onBoard())), "There is no \"nosuch\" template on this board.");
    EXPECT_EQ(failureOf(buildFromTemplate(runnerParts(), "nocode", "x", {}, onBoard())), "The \"nocode\" template has no code beside it.");
    // The blanks are trimmed before the nickname is judged, so three spaces count as none.
    EXPECT_EQ(failureOf(buildFromTemplate(runnerParts(), "imap", "   ", kMyMail, onBoard())), "A nickname is needed, so the server has a name.");
    EXPECT_EQ(snapshot(folder.str()), before);
    EXPECT_TRUE(board_api::loadPlugins(*store).empty());
}

TEST_F(TemplateBuilding, BuildingAgainKeepsSecretsAndClearsWhatItSays) {
    build("imap", "My Mail!", kMyMail);
    // Only the lines of the second build matter below.
    logged.clear();
    // The mode trims to "none", which hides the folder field: the new "Sent" is not kept and the
    // old "INBOX" goes too. The blank password leaves hunter2 in place, while the empty host
    // removes the stored one.
    const BuiltServer again = build("imap", "My Mail!",
                                    {{"IMAP_HOST", ""}, {"IMAP_MODE", " none "}, {"IMAP_PASSWORD", "  "}, {"IMAP_FOLDER", "Sent"}});
    // A secret left empty keeps its value; a field given empty is cleared; a field its
    // condition hides is cleared whatever is given.
    EXPECT_EQ(again.stored, (std::vector<std::string>{"IMAP_MODE"}));
    EXPECT_EQ(envFromDisk("imap_my_mail"), (SecretMap{{"IMAP_MODE", "none"}, {"IMAP_PASSWORD", "hunter2"}}));
    // The same nickname gives the same id, so the entry is replaced and not added a second time.
    EXPECT_EQ(board_api::loadPlugins(*store).size(), 1u);
    // The previous code file is kept beside the new one.
    std::vector<std::string> backups;
    // A backup is named after the code file with more text and ".bak" behind it, so the extension
    // alone picks it out.
    for (const auto& e : fs::directory_iterator(folder / "plugins/imap_my_mail"))
        if (e.path().extension() == ".bak") backups.push_back(e.path().filename().string());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups[0].starts_with("imap_my_mail.py."));
    EXPECT_NE(std::find(logged.begin(), logged.end(), "kept the previous imap_my_mail.py as " + backups[0]), logged.end());

    // A field not given keeps what is stored.
    build("imap", "My Mail!", {{"IMAP_HOST", "other.example"}});
    EXPECT_EQ(envFromDisk("imap_my_mail"),
              (SecretMap{{"IMAP_HOST", "other.example"}, {"IMAP_MODE", "none"}, {"IMAP_PASSWORD", "hunter2"}}));
}

// While the engine serves, the files go through the store's writer: the build is on disk,
// the old code kept beside the new, by the time it answers.
TEST_F(TemplateBuilding, BuildThroughTheWriterIsOnDiskWhenItAnswers) {
    startWriter();
    build("imap", "My Mail!", kMyMail);
    // Building the same server twice is what makes a backup necessary.
    const BuiltServer again = build("imap", "My Mail!", {{"IMAP_HOST", "other.example"}});
    // Read straight from the file without waiting, so a write still queued in the writer would
    // fail here.
    EXPECT_EQ(readFile(again.filePath), readFile(fixtureTemplates() + "/imap/imap_server.py"));
    std::size_t backups = 0;
    for (const auto& e : fs::directory_iterator(folder / "plugins/imap_my_mail")) backups += e.path().extension() == ".bak";
    EXPECT_EQ(backups, 1u);
    EXPECT_EQ(envFromDisk("imap_my_mail").at("IMAP_HOST"), "other.example");
    EXPECT_EQ(plugin("imap_my_mail")->value("label", ""), "My Mail!");
}

TEST_F(TemplateBuilding, ServerFieldCopiesTheOtherPluginsValuesNeverOverridingGivenOnes) {
    // This server is the source for the next one, which refers to it by its id, smtp_out.
    build("smtp", "out", {{"SMTP_HOST", "relay.example"}, {"SMTP_USER", "postmaster"}, {"SMTP_PASSWORD", "s3cret"}});
    // SMTP_SERVER names the plug-in to copy from. Its user and password are taken over, but its
    // host is not, because this build gives a host of its own.
    const BuiltServer home = build("imap", "home", {{"IMAP_HOST", "imap.example"}, {"SMTP_HOST", "mine.example"}, {"SMTP_SERVER", "smtp_out"}});
    // Copied in the other plug-in's order of names.
    EXPECT_EQ(home.stored, (std::vector<std::string>{"IMAP_HOST", "SMTP_HOST", "SMTP_SERVER", "SMTP_PASSWORD", "SMTP_USER"}));
    EXPECT_EQ(envFromDisk("imap_home"), (SecretMap{{"IMAP_HOST", "imap.example"},
                                                   {"SMTP_HOST", "mine.example"},
                                                   {"SMTP_SERVER", "smtp_out"},
                                                   {"SMTP_USER", "postmaster"},
                                                   {"SMTP_PASSWORD", "s3cret"}}));
}

TEST_F(TemplateBuilding, LockedVaultRefusesTheBuildWritingNothing) {
    const auto before = snapshot(folder.str());
    lockVault();
    // buildPlugin answers a locked vault with an error in the result, while buildFromTemplate
    // throws further down.
    EXPECT_EQ(runOnLoop(buildPlugin(runnerParts(), "imap", "My Mail!", kMyMail)), BuildResult{.error = kBuildVaultLocked});
    EXPECT_EQ(runOnLoop(buildPlugin(runnerParts(), "imap", "My Mail!", kMyMail)).toJson(),
              parseJson(R"({"ok": false, "error": "The board's vault is locked, so nothing could be kept. Unlock it with its passphrase, then save again."})"));
    // Building on its own refuses as the board's saves do.
    EXPECT_EQ(failureOf(buildFromTemplate(runnerParts(), "imap", "My Mail!", kMyMail, onBoard())),
              "the credential vault is locked; unlock it to save secrets");
    // Neither way of building may leave so much as a folder behind when the vault is locked.
    EXPECT_EQ(snapshot(folder.str()), before);
    board_api::invalidate(*store);
    EXPECT_TRUE(board_api::loadPlugins(*store).empty());
}

TEST_F(TemplateBuilding, NoVaultRefusesTheBuild) {
    lockVault();
    // Removed once the session is gone, so neither memory nor disk has a vault left. The answer is
    // the same as for a locked one.
    fs::remove(folder / ".credentials");
    ASSERT_FALSE(store->vault().exists());
    EXPECT_EQ(runOnLoop(buildPlugin(runnerParts(), "imap", "My Mail!", kMyMail)), BuildResult{.error = kBuildVaultLocked});
    EXPECT_FALSE(fs::exists(folder / "plugins/imap_my_mail"));
}

TEST_F(TemplateBuilding, CodeIsNeverWrittenOutsideThePluginsFolder) {
    TempFolder outside;
    fs::create_directories(folder / "plugins");
    // By its text the path lies inside the plug-ins folder, but the link leads out of it, so the
    // check has to follow links and not compare strings.
    fs::create_symlink(outside.path(), folder / "plugins/imap_my_mail");
    EXPECT_EQ(failureOf(buildFromTemplate(runnerParts(), "imap", "My Mail!", kMyMail, onBoard())),
              "Refusing to write outside the server directory.");
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(board_api::loadPlugins(*store).empty());
}

TEST_F(TemplateBuilding, WritingAServerChecksItsPlaceAndItsCode) {
    persistence::ready(*store);
    // Three places are refused: the plug-ins folder itself, a folder beside it, and a path that
    // starts inside but climbs out through "..".
    EXPECT_EQ(failureOf(ai::writePlugin(runnerParts(), layout::pluginRoot(folder.str()), "x = 1\n")), "Refusing to write outside the server directory.");
    EXPECT_EQ(failureOf(ai::writePlugin(runnerParts(), folder / "elsewhere/x.py", "x = 1\n")), "Refusing to write outside the server directory.");
    EXPECT_EQ(failureOf(ai::writePlugin(runnerParts(), folder / "plugins/../x.py", "x = 1\n")), "Refusing to write outside the server directory.");
    // The first line has 11 characters with its line break and the second 13, which gives the 24
    // named in the failure.
    const std::string cut = "def tool(:\n    return 1\n";
    const std::string failure = failureOf(ai::writePlugin(runnerParts(), folder / "plugins/cut/cut.py", cut));
    EXPECT_TRUE(failure.starts_with("The server that came back is not valid Python, so it was not written: ")) << failure;
    EXPECT_NE(failure.find("SyntaxError"), std::string::npos) << failure;
    EXPECT_TRUE(failure.ends_with(". 24 characters were returned, which usually means the reply was cut short. Run the task again."))
        << failure;
    // The code is checked before the folder is made, so a refused server leaves nothing on disk.
    EXPECT_FALSE(fs::exists(folder / "plugins/cut"));
    // No value means that the code compiles.
    EXPECT_EQ(runOnLoop(ai::compileError(runnerParts(), "x = 1\n")), std::nullopt);

    // Blanks and empty lines at the end are cut and one line break is put back.
    const std::string path = runOnLoop(ai::writePlugin(runnerParts(), folder / "plugins/ok/ok.py", "x = 1   \n\n\t"));
    EXPECT_EQ(path, folder / "plugins/ok/ok.py");
    EXPECT_EQ(readFile(path), "x = 1\n");
}

// The whole build as the board makes it: the entry, the vault, the template's package
// installed from a local wheel into the plug-ins' environment and added to the board's
// requirements; a package that cannot be installed is a note on a server that was built.
TEST_F(TemplateBuilding, BuildPluginInstallsTheTemplatesPackages) {
    // Makes the one wheel pip can find, under the name the imap template asks for.
    auto wheel = testing::runChild("/usr/bin/python3",
                                   {std::string(VELKA_TEST_DIR) + "/fixtures/scripts/make_wheel.py", wheels.str(),
                                    "velka-fixture-mail", "1.0"},
                                   {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(wheel.exitCode, 0) << wheel.err;
    // Starts with a line of its own, so the check further down shows that the package is added and
    // the rest is kept.
    writeFile(folder / "plugins/requirements.txt", "# the board's packages\n");

    const BuildResult mail = runOnLoop(buildPlugin(runnerParts(), "imap", "Work", {{"IMAP_HOST", "imap.example"}}));
    ASSERT_TRUE(mail.ok()) << mail.toJson().dump();
    // A note would mean that the server was built but its package was not installed.
    EXPECT_FALSE(mail.note) << *mail.note;
    const std::string file = folder / "plugins/imap_work/imap_work.py";
    EXPECT_EQ(mail.toJson(), (Json{{"ok", true}, {"id", "imap_work"}, {"name", "imap-work"}, {"filePath", file}, {"stored", Json::array({"IMAP_HOST"})}}));
    // Imported with the plug-ins' own Python, so this proves the package went into the environment
    // the servers run in.
    auto imported = testing::runChild(venvPython(folder.str()), {"-c", "import velka_fixture_mail; print(velka_fixture_mail.VALUE)"},
                                      {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(imported.out, "velka-fixture-mail 1.0\n") << imported.err;
    EXPECT_EQ(readFile(folder / "plugins/requirements.txt"), "# the board's packages\nvelka-fixture-mail\n");

    // The smtp template asks for a package that has no wheel. The build still counts as done, the
    // entry stays, and the note carries pip's failure.
    const BuildResult out = runOnLoop(buildPlugin(runnerParts(), "smtp", "out", {{"SMTP_HOST", "relay.example"}}));
    ASSERT_TRUE(out.ok()) << out.toJson().dump();
    ASSERT_TRUE(out.note);
    EXPECT_TRUE(out.note->starts_with("Could not install velka-fixture-missing: ")) << *out.note;
    EXPECT_EQ(out.toJson()["note"], *out.note);
    EXPECT_TRUE(plugin("smtp_out"));

    // Builds asked for together run one after another, and every one is registered.
    boost::asio::io_context io;
    // Each build writes its answer to its own slot, and the loop runs until all three are done, so
    // the order in which they finish does not matter.
    std::vector<BuildResult> results(3);
    for (int i = 0; i < 3; ++i) {
        boost::asio::co_spawn(io, buildPlugin(runnerParts(), "imap", "box " + std::to_string(i), {{"IMAP_HOST", "h" + std::to_string(i)}}),
                              [&results, i](std::exception_ptr, BuildResult r) { results[i] = std::move(r); });
    }
    io.run();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(results[i].ok()) << results[i].toJson().dump();
        EXPECT_EQ(envFromDisk("imap_box_" + std::to_string(i)), (SecretMap{{"IMAP_HOST", "h" + std::to_string(i)}}));
    }
    board_api::invalidate(*store);
    // imap_work, smtp_out and the three boxes make five, so no build overwrote another's entry.
    EXPECT_EQ(board_api::loadPlugins(*store).size(), 5u);

    // A failure after the vault check is the result's sentence.
    EXPECT_EQ(runOnLoop(buildPlugin(runnerParts(), "nosuch", "x", {})).toJson(),
              parseJson(R"({"ok": false, "error": "There is no \"nosuch\" template on this board."})"));
}

// Builds whose loop ends while they run or wait leave no turn behind: a later build runs.
TEST_F(TemplateBuilding, BuildsEndedMidwayLeaveTheTurnFree) {
    {
        boost::asio::io_context io;
        boost::asio::co_spawn(io, buildPlugin(runnerParts(), "imap", "first", {}), boost::asio::detached);
        boost::asio::co_spawn(io, buildPlugin(runnerParts(), "imap", "second", {}), boost::asio::detached);
        boost::asio::co_spawn(io, buildPlugin(runnerParts(), "imap", "third", {}), boost::asio::detached);
        // Runs only what is ready and does not wait, so the builds are begun but not awaited.
        // Leaving the block destroys the loop with whatever is still suspended on it.
        io.poll();
    }
    // A turn still held by one of the ended builds would keep this one waiting. The unknown
    // template makes it answer quickly, without a server to build.
    const BuildResult later = runOnLoop(buildPlugin(runnerParts(), "nosuch", "x", {}));
    EXPECT_EQ(later.error, "There is no \"nosuch\" template on this board.");
}

// Random builds of one server, each compared with what the data folder and the vault hold
// once both were read again from disk.
TEST_F(TemplateBuilding, RandomBuildsKeepWhatTheyAnswered) {
    // What is kept is the point here, not the packages: a stand-in environment installs them
    // at once, where a real one takes minutes of a busy machine over fifteen builds.
    const FakeVenv venv(folder.str());
    // A fixed seed gives the same rounds on every run, so a failure can be repeated.
    std::mt19937 random(31);
    const std::vector<std::string> fields = {"IMAP_HOST", "IMAP_MODE", "IMAP_PASSWORD", "IMAP_FOLDER", "SMTP_HOST"};
    // "Home" and "Home!" make the same id, so builds under different nicknames meet on one server,
    // while "work" has its own.
    const std::vector<std::string> nicknames = {"Home", "work", "Home!"};
    // What each server should hold by now, by id, carried from round to round.
    std::map<std::string, SecretMap> expected;
    for (int round = 0; round < 15; ++round) {
        const std::string nickname = nicknames[random() % nicknames.size()];
        const std::string id = "imap_" + layout::moduleId(nickname);
        TemplateValues values;
        for (const auto& f : fields) {
            // One chance in four each for a field not given, given empty and given blank; the last
            // case gives a real value.
            switch (random() % 4) {
                case 0: break;  // not given
                case 1: values[f] = ""; break;
                case 2: values[f] = " "; break;
                default: values[f] = f == "IMAP_MODE" ? std::string(random() % 2 ? "none" : "tls") : "v" + std::to_string(random() % 100);
            }
        }
        // The first build of an id adds an empty entry here, so the size of the map is also the
        // number of servers expected on the board.
        SecretMap& env = expected[id];
        // Looks at this round's values only: a mode of "none" kept from an earlier round does not
        // hide the folder field.
        const bool hidden = values.contains("IMAP_MODE") && trimJs(values["IMAP_MODE"]) == "none";
        for (const auto& f : fields) {
            // The condition comes before all else, since a hidden field is cleared even when it
            // was not given.
            if (f == "IMAP_FOLDER" && hidden) {
                env.erase(f);
                continue;
            }
            // A field that was not given keeps its value from earlier rounds.
            if (!values.contains(f)) continue;
            // Trimmed as the build does it, so " " counts as empty: it clears any field but the
            // password, which keeps what it had.
            const std::string value = trimJs(values[f]);
            if (!value.empty()) env[f] = value;
            else if (f != "IMAP_PASSWORD") env.erase(f);
        }
        const BuiltServer built = build("imap", nickname, values);
        ASSERT_EQ(built.id, id);
        // All servers are read again, not just the one built, so a build that disturbs another
        // server's values is caught in the same round.
        for (const auto& [server, held] : expected) EXPECT_EQ(envFromDisk(server), held) << "round " << round << " " << server;
        board_api::invalidate(*store);
        EXPECT_EQ(board_api::loadPlugins(*store).size(), expected.size());
    }
}

}  // namespace template_build_test
}  // namespace velka::testing
