// The script requests as a client sends them: creating, saving (with every check before the
// first write), keeping earlier versions, removing, loading and reading runs, and paths that
// try to leave a script's folder.
#include "runners/script_requests.hpp"

#include "fresh_engine.hpp"
#include "board_requests_fixture.hpp"
#include "platform/platform.hpp"
#include "runners/scripts_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

namespace velka::testing {
namespace script_requests_test {

namespace fs = std::filesystem;

// The end of the refusal; the tests put the path in front exactly as it was sent, not a tidied
// form of it.
const std::string kNotOwn = " is not one of the script's own files";
const Json kOk = Json::parse(R"({"ok":true})");

// The engine comes first: it outlives the board the requests fixture makes in it.
class ScriptRequests : public testing::EngineSeeingEnvironment, public BoardRequestsTest {
protected:
    // The base set-up comes first, then the script handlers join the request table. The
    // environment is assigned whole, not added to, and its HOME is the test's own folder.
    void SetUp() override {
        BoardRequestsTest::SetUp();
        registerScriptHandlers(requests.table, runnerParts());
        environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", folder.str()}, {"VELKA_PYTHON", "/usr/bin/python3"}};
    }
    std::string scriptFolder(const std::string& id) { return folder / ("scripts/" + id); }
    // Leaves out "files" or "json" when it is null, so a test can save one without mentioning the
    // other. A refusal such as a file that is too large comes back as an answer with ok false and
    // an error text.
    Json save(const std::string& id, const Json& files, const Json& manifest = nullptr) {
        Json given = Json::object();
        if (!files.is_null()) given["files"] = files;
        if (!manifest.is_null()) given["json"] = manifest;
        return ok("scripts:save", Json::array({id, given}));
    }
    // For refusals that make the request itself fail, such as a path outside the script's files.
    // These arrive as a failure and not as an ok:false answer, so the two kinds need separate
    // helpers.
    std::string saveFailure(const std::string& id, const Json& files) {
        auto answer = ask("scripts:save", Json::array({id, Json{{"files", files}}}));
        return answer.failure;
    }
    // Writes the record straight to disk without running a script. It is taken as raw text so that
    // a test can also plant one that is not JSON.
    void run(const std::string& id, const std::string& runId, const std::string& record) {
        writeFile(scriptFolder(id) + "/runs/" + runId + "/run.json", record);
    }
};

// Compared character for character with the main.py that creating writes, and saved once more by
// the same test to show that it passes the compile check.
const std::string kSkeleton =
    "\"\"\"Daily Report!\n"
    "\n"
    "Called by a bot as the tool scripts__<id>. Its arguments arrive as params; what\n"
    "it returns is the reply: ok / halted / blocked, a one-line summary, counts,\n"
    "up to 20 items, and files for anything long.\n"
    "\"\"\"\n"
    "\n"
    "from velka_script import log, run\n"
    "\n"
    "\n"
    "def main(params, ctx):\n"
    "    dry_run = bool(params.get(\"dry_run\"))\n"
    "    log(\"starting\", \"(dry run)\" if dry_run else \"\")\n"
    "    # ... the work ...\n"
    "    return {\"ok\": True, \"summary\": \"nothing done yet\", \"counts\": {}, \"dry_run\": dry_run}\n"
    "\n"
    "\n"
    "if __name__ == \"__main__\":\n"
    "    run(main)\n";

// The id comes from the name and also serves as the lock, while the title is kept with its
// capitals and exclamation mark but without the blanks around it.
const std::string kManifest = R"({
  "version": 1,
  "id": "daily_report",
  "name": "Daily Report!",
  "description": "",
  "entry": "main.py",
  "params": [
    {
      "name": "dry_run",
      "type": "boolean",
      "description": "Work out what would change, change nothing",
      "required": false
    }
  ],
  "env": {},
  "plugins": {},
  "setEnv": {},
  "timeoutMinutes": 10,
  "lock": "daily_report",
  "writes": false,
  "browser": false
}
)";

TEST_F(ScriptRequests, CreatingMakesTheSkeletonAndRefusesTakenOrEmptyNames) {
    // The first argument yields the id and the second the display name: "  Daily Report!  "
    // becomes daily_report, with the outer blanks and the punctuation dropped.
    EXPECT_EQ(ok("scripts:create", Json::array({"  Daily Report!  ", "  Daily Report!  "})),
              Json::parse(R"({"ok":true,"id":"daily_report"})"));
    EXPECT_EQ(readFile(scriptFolder("daily_report") + "/main.py"), kSkeleton);
    EXPECT_EQ(readFile(scriptFolder("daily_report") + "/script.json"), kManifest);
    // The skeleton compiles.
    EXPECT_EQ(ok("scripts:save", Json::array({"daily_report", Json{{"files", {{"main.py", kSkeleton}}}}})), kOk);

    // The id decides whether a name is taken, so a missing title makes no difference.
    EXPECT_EQ(ok("scripts:create", Json::array({"Daily Report!", ""})),
              Json::parse(R"({"ok":false,"error":"There is already a script called daily_report."})"));
    // "lib" is reserved in either case, "__!!__" holds no letter or digit, and "ÉÉ" shows that
    // accented letters do not count. All get the same message, even "lib", which is made of
    // letters.
    for (const std::string name : {"lib", "LIB", "__!!__", "", "   ", "ÉÉ"})
        EXPECT_EQ(ok("scripts:create", Json::array({name, "x"})),
                  Json::parse(R"({"ok":false,"error":"Give it a name made of letters, numbers and _"})"))
            << name;
    // No title: the id is the display name.
    ok("scripts:create", Json::array({"Weekly--Sum"}));
    // The two hyphens shrink to one underscore. Index 1 is right because daily_report is listed
    // before weekly_sum.
    EXPECT_EQ(listScripts(runnerParts()).at(1).name, "weekly_sum");
}

TEST_F(ScriptRequests, EveryRequestNamingAScriptRefusesABadId) {
    // This array hides the fixture's member of the same name within the test; ask() still uses the
    // member.
    const std::string requests[] = {"scripts:load", "scripts:file", "scripts:save", "scripts:remove", "scripts:run"};
    // Ids are refused as they stand and not tidied the way names are at creation: "ab-c" is an
    // error here, although a hyphen in a new script's name is accepted.
    for (const std::string id : {"Bad", "lib", "../x", "", "a/b", "a.b", "ab-c"}) {
        for (const auto& request : requests) {
            // One argument list serves all five requests because the id is checked first.
            // "main.py" is no valid body for a save, yet the failure still speaks of the id.
            auto answer = ask(request, Json::array({id, "main.py"}));
            EXPECT_EQ(answer.failure, "\"" + id + "\" is not a script name") << request << " " << id;
        }
    }
}

TEST_F(ScriptRequests, PathsThatLeaveTheScriptsOwnFilesAreRefused) {
    ok("scripts:create", Json::array({"tool"}));
    const std::string outside = folder / "outside";
    fs::create_directories(outside);
    writeFile(outside + "/secret.txt", "not yours");
    // Both links sit inside the script's folder, so the paths through them look harmless as text,
    // and only resolving the links shows where they lead.
    fs::create_directory_symlink(outside, scriptFolder("tool") + "/out");
    fs::create_symlink(outside + "/secret.txt", scriptFolder("tool") + "/secret.txt");
    // Taken after the links are made and covering the whole data folder, so the comparison after
    // the loop also catches a stray history entry left by a refused save.
    const auto before = snapshot(folder.str());

    // Besides climbing and absolute paths, the list holds folders kept for other uses, even when
    // nested as in "a/.locks/b", and paths that come down to the folder itself, such as "sub/..".
    // "out/new.txt" does not exist yet, so its parent has to be resolved to find that it lies
    // outside.
    for (const std::string path : {"../x.py", "../../velka.json", "/etc/passwd", "runs/x.txt", ".history/a", "a/.locks/b",
                                   "__pycache__/m.pyc", ".state/s", "sub/../../x", ".", "", "sub/..", "out/secret.txt",
                                   "out/new.txt", "secret.txt"}) {
        EXPECT_EQ(saveFailure("tool", Json{{path, "x = 1\n"}}), path + kNotOwn) << path;
        EXPECT_EQ(ask("scripts:file", Json::array({"tool", path})).failure, path + kNotOwn) << path;
    }
    EXPECT_EQ(snapshot(folder.str()), before);
    EXPECT_EQ(readFile(outside + "/secret.txt"), "not yours");

    // A script folder that is itself a link out of the scripts folder is no script folder.
    fs::create_directory_symlink(outside, scriptFolder("linked"));
    // The request succeeds here and the answer carries the refusal, because the id is valid and
    // just has no script folder of its own behind it.
    EXPECT_EQ(ok("scripts:save", Json::array({"linked", Json{{"files", {{"a.txt", "x"}}}}})),
              Json::parse(R"({"ok":false,"error":"There is no script called linked."})"));
    EXPECT_EQ(ask("scripts:file", Json::array({"linked", "secret.txt"})).failure, "secret.txt" + kNotOwn);
    EXPECT_EQ(ok("scripts:load", Json::array({"linked"})), Json(nullptr));
    // Removing it moves the link aside, never what it leads to.
    EXPECT_EQ(ok("scripts:remove", Json::array({"linked"})), kOk);
    // is_symlink looks at the link itself, whereas exists would follow it, so this tells a moved
    // link from a moved target.
    EXPECT_TRUE(fs::is_symlink(scriptFolder("linked") + ".removed"));
    EXPECT_EQ(readFile(outside + "/secret.txt"), "not yours");
}

TEST_F(ScriptRequests, SavingChecksEveryFileBeforeWritingAny) {
    ok("scripts:create", Json::array({"tool"}));
    // Exactly the largest size allowed; one more character, as in fits + "b", is already too
    // large.
    const std::string fits(script_requests::kLargestFile, 'a');
    // One save that must be refused: the files and manifest to send, and how the error text must
    // begin.
    struct Case {
        std::string label;
        Json files;
        Json manifest;
        std::string refusal;
    };
    // Each case sends an acceptable ok.txt along with a single fault, so writing ok.txt before the
    // refusal would show up in the snapshot.
    const Case cases[] = {
        {"not text", Json{{"ok.txt", "fine"}, {"n.txt", 5}}, nullptr, "n.txt was not text"},
        {"too large", Json{{"ok.txt", "fine"}, {"big.txt", fits + "b"}}, nullptr, "big.txt is too large"},
        {"does not compile", Json{{"ok.txt", "fine"}, {"bad.py", "def (:\n"}}, nullptr, "bad.py does not compile: "},
        {"blank name", Json{{"ok.txt", "fine"}}, Json{{"name", "   "}}, "A script needs a name."},
    };
    const auto before = snapshot(folder.str());
    for (const auto& each : cases) {
        const Json answer = save("tool", each.files, each.manifest);
        // The default is true so that an answer without "ok" fails the check instead of passing
        // for a refusal.
        EXPECT_EQ(answer.value("ok", true), false) << each.label;
        // Only the beginning is compared, because the compile error goes on with text that this
        // test does not fix.
        EXPECT_TRUE(answer.value("error", "").starts_with(each.refusal)) << each.label << ": " << answer.dump();
        EXPECT_EQ(snapshot(folder.str()), before) << each.label;
    }
    // "__lib" gets past the id check, unlike "lib", and is refused afterwards for being read-only.
    EXPECT_EQ(save("__lib", Json{{"a.txt", "x"}}), Json::parse(R"({"ok":false,"error":"The shared library is read-only here."})"));
    EXPECT_EQ(save("ghost", Json{{"a.txt", "x"}}), Json::parse(R"({"ok":false,"error":"There is no script called ghost."})"));

    // Exactly the limit, a new sub-folder, and a manifest without a name (the id stands in).
    EXPECT_EQ(save("tool", Json{{"big.txt", fits}, {"deep/er/helper.py", "X = 2\n"}}, Json{{"description", "d"}, {"id", "other"}, {"lock", "l"}}),
              kOk);
    EXPECT_EQ(readFile(scriptFolder("tool") + "/big.txt"), fits);
    EXPECT_EQ(readFile(scriptFolder("tool") + "/deep/er/helper.py"), "X = 2\n");
    // The id is the folder's, in its place.
    EXPECT_EQ(readFile(scriptFolder("tool") + "/script.json"), "{\n  \"description\": \"d\",\n  \"id\": \"tool\",\n  \"lock\": \"l\"\n}\n");
    EXPECT_EQ(ok("scripts:file", Json::array({"tool", "deep/er/helper.py"})), Json::parse(R"({"rel":"deep/er/helper.py","text":"X = 2\n"})"));
    EXPECT_EQ(ask("scripts:file", Json::array({"tool", "nothing.txt"})).failure.empty(), false);

    // Written directly to disk, since a save would refuse a file one character over the limit.
    writeFile(scriptFolder("tool") + "/huge.txt", fits + "c");
    EXPECT_EQ(ask("scripts:file", Json::array({"tool", "huge.txt"})).failure, "huge.txt is too large to show here");
    const Json loaded = ok("scripts:load", Json::array({"tool"}));
    // huge.txt is left out of the list as well, while big.txt, exactly at the limit, stays in.
    EXPECT_EQ(loaded["files"], Json::parse(R"(["big.txt","deep/er/helper.py","main.py","script.json"])"));
}

TEST_F(ScriptRequests, EarlierVersionsAreKeptTwentyDeep) {
    ok("scripts:create", Json::array({"tool"}));
    // Save 0 finds no notes.txt to keep, and save i keeps version i - 1. That makes 21 history
    // entries, of which the first is dropped, leaving versions 0 to 19.
    for (int i = 0; i < 21; ++i) save("tool", Json{{"notes.txt", "version " + std::to_string(i)}, {"main.py", "x = " + std::to_string(i) + "\n"}});
    std::vector<std::string> versions;
    for (const auto& entry : fs::directory_iterator(scriptFolder("tool") + "/.history")) versions.push_back(entry.path().filename().string());
    // A directory is read in no fixed order. The entry names sort by age, so after this the front
    // is the oldest and the back the newest.
    std::sort(versions.begin(), versions.end());
    // An assertion that stops the test, since front() and back() on an empty list would be
    // undefined behaviour.
    ASSERT_EQ(versions.size(), 20u);
    // The newest keeps what the last save replaced; the oldest kept is the second save's.
    EXPECT_EQ(readFile(scriptFolder("tool") + "/.history/" + versions.back() + "/notes.txt"), "version 19");
    EXPECT_EQ(readFile(scriptFolder("tool") + "/.history/" + versions.back() + "/main.py"), "x = 19\n");
    EXPECT_EQ(readFile(scriptFolder("tool") + "/.history/" + versions.front() + "/notes.txt"), "version 0");
    EXPECT_EQ(readFile(scriptFolder("tool") + "/notes.txt"), "version 20");
    // The history is none of the script's own files.
    EXPECT_EQ(ok("scripts:load", Json::array({"tool"}))["files"], Json::parse(R"(["main.py","notes.txt","script.json"])"));
}

TEST_F(ScriptRequests, RemovingMovesTheFolderAsideUnderAFreeName) {
    ok("scripts:create", Json::array({"tool"}));
    EXPECT_EQ(ok("scripts:remove", Json::array({"tool"})), kOk);
    ok("scripts:create", Json::array({"tool"}));
    EXPECT_EQ(ok("scripts:remove", Json::array({"tool"})), kOk);
    // Nothing called tool is left by now, and removing it still answers ok, so repeating a removal
    // does no harm.
    EXPECT_EQ(ok("scripts:remove", Json::array({"tool"})), kOk);
    EXPECT_TRUE(fs::is_regular_file(scriptFolder("tool") + ".removed/main.py"));
    // The first removal took ".removed", so the second moves on to ".removed.2" and both copies
    // survive.
    EXPECT_TRUE(fs::is_regular_file(scriptFolder("tool") + ".removed.2/main.py"));
    EXPECT_FALSE(fs::exists(scriptFolder("tool")));
    EXPECT_EQ(ok("scripts:remove", Json::array({"__lib"})), Json::parse(R"({"ok":false,"error":"The shared library cannot be removed here."})"));
    // The folders moved aside still lie among the scripts, but the list does not count them as
    // scripts.
    EXPECT_TRUE(listScripts(runnerParts()).empty());
}

TEST_F(ScriptRequests, LoadingShowsTheManifestFilesAndRunVerdicts) {
    ok("scripts:create", Json::array({"tool"}));
    // An exit code of 0 is not enough for OK: without a result the run counts as FAILED.
    run("tool", "2026-01-01-00-00-00-001", R"({"startedAt":"2026-01-01T00:00:00.001","exitCode":0})");
    // The exit code outweighs the result: with code 1 the run is FAILED although its result says
    // ok, but its summary is still shown.
    run("tool", "2026-01-01-00-00-00-002", R"({"startedAt":"b","exitCode":1,"result":{"ok":true,"summary":"s2"}})");
    // An empty "blocked" does not count as blocked, so "halted" decides the verdict.
    run("tool", "2026-01-01-00-00-00-003", R"({"startedAt":"c","exitCode":0,"result":{"blocked":"","halted":true,"summary":"s3"}})");
    // A reason in "blocked" goes before ok true. The reason does not stand in for the missing
    // summary, which stays empty.
    run("tool", "2026-01-01-00-00-00-004", R"({"startedAt":"d","exitCode":0,"result":{"blocked":"needs a sign-in","ok":true}})");
    // A startedAt or summary that is not text is shown as empty, and the rest of the record is
    // still used.
    run("tool", "2026-01-01-00-00-00-005", R"({"startedAt":5,"exitCode":0,"result":{"ok":false,"summary":7}})");
    run("tool", "2026-01-01-00-00-00-006", R"({"startedAt":"f","exitCode":0,"result":{"ok":true,"summary":"fine"}})");
    // A record that cannot be parsed keeps its place in the list as a FAILED run, with an empty
    // time.
    run("tool", "2026-01-01-00-00-00-007", "{not json");
    const Json loaded = ok("scripts:load", Json::array({"tool"}));
    const Json expectedRuns = Json::parse(R"([
      {"runId":"2026-01-01-00-00-00-007","at":"","verdict":"FAILED","summary":"no record of how it ended"},
      {"runId":"2026-01-01-00-00-00-006","at":"f","verdict":"OK","summary":"fine"},
      {"runId":"2026-01-01-00-00-00-005","at":"","verdict":"FAILED","summary":""},
      {"runId":"2026-01-01-00-00-00-004","at":"d","verdict":"BLOCKED","summary":""},
      {"runId":"2026-01-01-00-00-00-003","at":"c","verdict":"HALTED","summary":"s3"},
      {"runId":"2026-01-01-00-00-00-002","at":"b","verdict":"FAILED","summary":"s2"},
      {"runId":"2026-01-01-00-00-00-001","at":"2026-01-01T00:00:00.001","verdict":"FAILED","summary":"ended without a result"}
    ])");
    // Newest first by run id and not by startedAt: the unreadable run has no time at all and still
    // leads.
    EXPECT_EQ(loaded["runs"], expectedRuns);
    EXPECT_EQ(loaded["id"], "tool");
    EXPECT_EQ(loaded["readOnly"], false);
    EXPECT_EQ(loaded["json"]["name"], "tool");
    EXPECT_EQ(loaded["script"]["lock"], "tool");
    // The list shows the same newest run that loading puts first, even when its record is
    // unreadable.
    EXPECT_EQ(ok("scripts:list")["rows"][0]["lastRun"], expectedRuns[0]);

    writeFile(folder / "scripts/lib/velka_script.py", "def run(f):\n    pass\n");
    writeFile(folder / "scripts/lib/.hidden", "x");
    EXPECT_EQ(ok("scripts:load", Json::array({"__lib"})),
              Json::parse(R"({"id":"__lib","readOnly":true,"json":null,"script":null,"files":["velka_script.py"],"runs":[]})"));
    // The hidden file is neither listed nor counted, so two files in the library folder give a
    // count of 1.
    EXPECT_EQ(ok("scripts:list")["library"], 1);
    EXPECT_EQ(ok("scripts:file", Json::array({"__lib", "velka_script.py"}))["text"], "def run(f):\n    pass\n");
    // An unknown script loads as null, not as a failure, so a caller has to check for it.
    EXPECT_EQ(ok("scripts:load", Json::array({"ghost"})), Json(nullptr));
}

TEST_F(ScriptRequests, ARunIsReadByTheLastPartOfItsId) {
    ok("scripts:create", Json::array({"tool"}));
    std::string log;
    for (int i = 1; i <= 305; ++i) log += "line " + std::to_string(i) + "\n";
    writeFile(scriptFolder("tool") + "/runs/r1/log.txt", log);
    writeFile(scriptFolder("tool") + "/runs/r1/result.json", R"({"ok":true})");
    // Everything before the last slash is dropped, so this reads run r1 and the ".." in the middle
    // has no effect.
    const Json got = ok("scripts:run", Json::array({"tool", "elsewhere/../x/r1"}));
    EXPECT_EQ(got["runId"], "r1");
    // result.json comes back parsed, next to the log as plain text.
    EXPECT_EQ(got["result"], kOk);
    // The last 300 of the 306 parts (the final line break leaves an empty one).
    EXPECT_TRUE(got["log"].get<std::string>().starts_with("line 7\nline 8\n"));
    // Parts 7 to 306 are joined again, and the empty last one is what keeps the final line break.
    EXPECT_TRUE(got["log"].get<std::string>().ends_with("line 305\n"));
    // A run that does not exist is answered with a null result and an empty log instead of a
    // failure.
    EXPECT_EQ(ok("scripts:run", Json::array({"tool", "missing"})), Json::parse(R"({"runId":"missing","result":null,"log":""})"));
    // Here the last part is itself "..", which must not lead to the folder above runs, so it is
    // answered like a missing run.
    EXPECT_EQ(ok("scripts:run", Json::array({"tool", "a/.."})), Json::parse(R"({"runId":"..","result":null,"log":""})"));
}

TEST_F(ScriptRequests, WatchersWorkflowsAndBindings) {
    // The members that the watcher files share, without braces: each file puts its own name in
    // front and closes the object.
    const std::string page = R"("url":"https://example.org","probe":{"read":"document.title"},"onChange":{"recording":"r1"})";
    writeFile(folder / "watchers/w1/watcher.json", R"({"name":"Zeta",)" + page + "}");
    writeFile(folder / "watchers/w2/watcher.json", R"({"name":"",)" + page + "}");
    // Unreadable, hidden and incomplete watchers are left out of the list without making the
    // request fail.
    writeFile(folder / "watchers/w3/watcher.json", "not json");
    writeFile(folder / "watchers/.hidden/watcher.json", R"({"name":"Hidden",)" + page + "}");
    // It has an address but neither probe nor onChange, so it does not appear in the list.
    writeFile(folder / "watchers/w4/watcher.json", R"({"name":"No page, no jobs","url":"https://example.org"})");
    // By character code: "Zeta" before "w2", the id standing in for the empty name.
    EXPECT_EQ(ok("watchers:list"), Json::parse(R"([{"id":"w1","name":"Zeta","page":true},{"id":"w2","name":"w2","page":true}])"));

    ok("scripts:create", Json::array({"tool"}));
    // The workflow names one script and one watcher that exist, and one of each that do not; only
    // the absent ones, gone and w9, are to be reported as missing.
    writeFile(folder / "workflows/flow/workflow.json",
              R"({"name":"Flow","scripts":["tool","gone"],"watchers":["w1","w9"],"needs":{"plugins":{"MAILBOX":{"kind":"imap","label":"Mail"}},"secrets":["script.x"]}})");
    const Json flows = ok("workflows:list");
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0]["id"], "flow");
    EXPECT_EQ(flows[0]["missing"]["scripts"], Json::array({"gone"}));
    EXPECT_EQ(flows[0]["missing"]["watchers"], Json::array({"w9"}));
    EXPECT_EQ(flows[0]["plugins"][0]["role"], "MAILBOX");
    // Until a role is bound its choice is an empty string, the same value that unbinding brings
    // back further down.
    EXPECT_EQ(flows[0]["plugins"][0]["chosen"], "");
    EXPECT_EQ(flows[0]["secrets"], Json::parse(R"([{"ref":"script.x","set":false}])"));
    // The link is also visible from the other side: the script's row names the workflow that uses
    // it.
    EXPECT_EQ(ok("scripts:list")["rows"][0]["workflow"], Json::parse(R"({"id":"flow","name":"Flow"})"));

    // This test sets up no plug-in called imap_home, and the binding is stored all the same.
    EXPECT_EQ(ok("workflows:bind", Json::array({"flow", "MAILBOX", "imap_home"})), Json(true));
    EXPECT_EQ(ok("workflows:list")[0]["plugins"][0]["chosen"], "imap_home");
    // An empty choice clears the binding and counts as a success.
    EXPECT_EQ(ok("workflows:bind", Json::array({"flow", "MAILBOX", ""})), Json(true));
    EXPECT_EQ(ok("workflows:list")[0]["plugins"][0]["chosen"], "");
    // A role the workflow does not declare is answered with false, and so is an unknown workflow;
    // neither is a failure of the request.
    EXPECT_EQ(ok("workflows:bind", Json::array({"flow", "OTHER", "x"})), Json(false));
    EXPECT_EQ(ok("workflows:bind", Json::array({"nope", "MAILBOX", "x"})), Json(false));
}

// Creations, saves and removals in a fixed random order; after each step everything the
// requests answered so far is compared with what a fresh read of the data folder gives.
TEST_F(ScriptRequests, ARandomSequenceOfChangesReadsBackAsAnswered) {
    // The standard fixes the output of mt19937 for a given seed, and the code takes remainders
    // instead of using a distribution, whose results may differ between libraries. A failing step
    // can therefore be repeated anywhere.
    std::mt19937 random(20261215);
    // Few names, so that the steps often meet a script that already exists or is already gone.
    // "Delta Two" is the one whose id differs from it by more than capitals.
    const std::vector<std::string> names = {"alpha", "beta", "gamma", "Delta Two"};
    // The last two paths must be refused whenever the script exists. "lib/helper.py" is allowed,
    // as "lib" is reserved as a script's name but not as a folder inside one.
    const std::vector<std::string> paths = {"main.py", "notes.txt", "lib/helper.py", "data/x.json", "../escape.txt", "runs/x.txt"};
    // Sorted maps on purpose: the comparisons below walk them in order and expect the requests to
    // list ids and files in that same order.
    std::map<std::string, std::map<std::string, std::string>> model;  // id to file to text, what was answered
    // Needs a list that is not empty, because the remainder by zero is undefined.
    auto pick = [&](const auto& items) { return items[random() % items.size()]; };
    for (int step = 0; step < 120; ++step) {
        const std::string name = pick(names);
        const std::string id = script_requests::idFromName(name);
        // Two of the four kinds are saves, so about half the steps change files.
        const auto kind = random() % 4;
        SCOPED_TRACE("step " + std::to_string(step) + ": " + std::to_string(kind) + " " + id);
        switch (kind) {
            case 0: {
                const Json answer = ok("scripts:create", Json::array({name, name}));
                if (answer.value("ok", false)) {
                    // The checks against the model stop the test at the first difference, since
                    // every later step would build on a model that is already wrong.
                    ASSERT_FALSE(model.contains(id));
                    // The new main.py is read from disk as the starting text. script.json is left
                    // out of the model and is filtered out again when the files are compared.
                    model[id] = {{"main.py", readFile(scriptFolder(id) + "/main.py")}};
                } else {
                    // All four names are valid, so a taken id is the only reason left for a
                    // refusal.
                    ASSERT_TRUE(model.contains(id)) << answer.dump();
                }
                break;
            }
            case 1:
            case 2: {
                const std::string path = pick(paths);
                std::string text = path.ends_with(".py") ? "x = " + std::to_string(random() % 1000) + "\n" : "text " + std::to_string(random());
                // The random number is drawn before the path is looked at, so it is used up for
                // every save, whatever the file type.
                if (random() % 5 == 0 && path.ends_with(".py")) text = "def broken(:\n";
                auto answer = ask("scripts:save", Json::array({id, Json{{"files", {{path, text}}}}}));
                // The branches follow the order of the checks: a missing script is reported even
                // when the path or the text is bad too, and a bad path goes before a compile
                // error.
                if (!model.contains(id)) {
                    ASSERT_EQ(answer.value, Json::parse(R"({"ok":false,"error":"There is no script called )" + id + R"(."})"));
                } else if (path.starts_with("..") || path.starts_with("runs/")) {
                    ASSERT_EQ(answer.failure, path + kNotOwn);
                } else if (text.starts_with("def broken")) {
                    ASSERT_EQ(answer.value.value("ok", true), false);
                } else {
                    ASSERT_EQ(answer.value, kOk);
                    // The model changes only after an accepted save, so a refused text that
                    // reached the disk would show up in the reading back.
                    model[id][path] = text;
                }
                break;
            }
            case 3: {
                // Removal is expected to succeed even when the script is not there, and erasing an
                // unknown id leaves the model as it is.
                ASSERT_EQ(ok("scripts:remove", Json::array({id})), kOk);
                model.erase(id);
                break;
            }
        }
        // Read back from disk: the list, each script's files and their texts.
        board_api::invalidate(*store);
        std::vector<std::string> listed;
        const Json rows = ok("scripts:list")["rows"];
        for (const auto& row : rows) listed.push_back(row["id"]);
        std::vector<std::string> expected;
        for (const auto& [known, files] : model) expected.push_back(known);
        ASSERT_EQ(listed, expected) << "step " << step;
        for (const auto& [known, files] : model) {
            const Json loaded = ok("scripts:load", Json::array({known}));
            for (const auto& [path, text] : files)
                ASSERT_EQ(ok("scripts:file", Json::array({known, path}))["text"], text) << known << "/" << path;
            // script.json belongs to the loaded files but not to the model, so it is taken out
            // before the comparison.
            std::vector<std::string> own;
            for (const auto& file : loaded["files"])
                if (file != "script.json") own.push_back(file);
            std::vector<std::string> modelled;
            for (const auto& [path, text] : files) modelled.push_back(path);
            // Compares the complete lists, so an extra file counts as an error just as a lost one
            // does. With all four allowed paths saved, both read data/x.json, lib/helper.py,
            // main.py, notes.txt.
            ASSERT_EQ(own, modelled) << known;
        }
    }
}

}  // namespace script_requests_test
}  // namespace velka::testing
