// Mirroring files: the scopes, the manifest, confinement, the board's four requests, and a
// worker's pull and push against a board answered in this process.
#include "machines/mirror.hpp"
#include "store/board_store.hpp"

#include "client/board_client.hpp"
#include "base/log.hpp"
#include "loop_runner.hpp"
#include "platform/crypto.hpp"
#include "store/data_root.hpp"
#include "temp_folder.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <random>

namespace velka {
namespace mirror_test {

namespace fs = std::filesystem;
using namespace mirror;
using testing::readFile;
using testing::runOnLoop;
using testing::TempFolder;
using testing::writeFile;

TEST(MirrorScopes, EachPathBelongsToTheScopesOfItsTable) {
    struct Case {
        const char* path;
        Scope scope;
        bool belongs;
    };
    // Paths are judged by their parts. A scope's folder itself does not belong, only what lies
    // below it, and a doubled slash counts as one. Files under runs leave the scripts and
    // recordings scopes: history takes log.txt of a script run and result.json of a recording run,
    // directly in the run's folder, so shot.png there belongs to neither. A part such as ..,
    // __pycache__, node_modules, .venv or .state, or one containing .removed, shuts the path out.
    const Case cases[] = {
        {"velka.json", Scope::config, true},
        {"fennorake.json", Scope::config, true},
        {"sub/velka.json", Scope::config, false},
        {"skills/x", Scope::skills, true},
        {"skills", Scope::skills, false},
        {"skills//x", Scope::skills, true},
        {"plugins/p/server.py", Scope::plugins, true},
        {"scripts/a/main.py", Scope::scripts, true},
        {"scripts/a/runs/1/log.txt", Scope::scripts, false},
        {"scripts/a/runs/1/log.txt", Scope::history, true},
        {"scripts/a/runs/log.txt", Scope::history, false},
        {"recordings/r/steps.json", Scope::recordings, true},
        {"recordings/r", Scope::recordings, false},
        {"recordings/r/runs/7/result.json", Scope::recordings, false},
        {"recordings/r/runs/7/result.json", Scope::history, true},
        {"recordings/r/runs/7/shot.png", Scope::history, false},
        {"recordings/r/runs/7/a/result.json", Scope::history, false},
        {"bots/b/memory/note.md", Scope::memory, true},
        {"bots/b/memory", Scope::memory, false},
        {"bots/b/notes.md", Scope::memory, false},
        {"bots/b/other/note.md", Scope::memory, false},
        {"workflows/w/flow.json", Scope::workflows, true},
        {"workflows/w", Scope::workflows, false},
        {"watchers/w/watch.json", Scope::watchers, true},
        {"skills/../velka.json", Scope::skills, false},
        {"skills/__pycache__/x.pyc", Scope::skills, false},
        {"skills/a.removed-1/x", Scope::skills, false},
        {"plugins/p/node_modules/m.js", Scope::plugins, false},
        {"plugins/p/.venv/bin/python", Scope::plugins, false},
        {"bots/b/memory/.state/x", Scope::memory, false},
        {"", Scope::config, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(inScope(c.path, c.scope), c.belongs) << scopeName(c.scope);
    }
    // Scope names travel in manifest requests, so each must turn back into the scope it came from.
    for (Scope scope : kAllScopes) EXPECT_EQ(scopeFromName(scopeName(scope)), scope);
    EXPECT_EQ(scopeFromName("everything"), std::nullopt);
}

TEST(MirrorConfinement, APathStaysInsideTheRootEvenThroughLinks) {
    TempFolder folder;
    const std::string root = folder / "board";
    fs::create_directories(root + "/bots/b");
    fs::create_directories(folder / "outside");
    // The bot's memory folder is a link leading out of the board, so its path looks right by its
    // text alone.
    fs::create_directory_symlink(folder / "outside", root + "/bots/b/memory");
    fs::create_directories(root + "/skills/s");
    // With this link bots/c/memory/x.md really lies at skills/s/memory/x.md, still inside the
    // board but in another scope.
    fs::create_directory_symlink(root + "/skills/s", root + "/bots/c");

    EXPECT_EQ(resolveInside(root, "skills/x/a.md"), fs::path(root + "/skills/x/a.md"));
    // The root itself is no valid answer, whether written as an empty path, as a dot or reached by
    // climbing back up.
    EXPECT_EQ(resolveInside(root, ""), std::nullopt);
    EXPECT_EQ(resolveInside(root, "skills/../.."), std::nullopt);
    EXPECT_EQ(resolveInside(root, "."), std::nullopt);
    // Lexically inside, but the link leads out of the board, or from one scope into another.
    EXPECT_NE(resolveInside(root, "bots/b/memory/x.md"), std::nullopt);
    // resolveInside judges the text of the path; confined also follows links and checks the real
    // place against the given scopes. Code about to touch a file needs the second check.
    EXPECT_EQ(confined(root, "bots/b/memory/x.md", {Scope::memory}), std::nullopt);
    EXPECT_EQ(confined(root, "bots/c/memory/x.md", {Scope::memory}), std::nullopt);
    // The same place is accepted when it is named directly and the skills scope is allowed.
    EXPECT_NE(confined(root, "skills/s/memory/x.md", {Scope::skills}), std::nullopt);
}

// Lets the tests state a file's contents instead of a digest.
std::string sha(std::string_view bytes) { return crypto::sha256Hex(bytes); }

// A board folder with a file in every scope and some that never travel.
void fillBoard(const std::string& root) {
    writeFile(root + "/velka.json", "{}");
    writeFile(root + "/skills/s/SKILL.md", "skill");
    writeFile(root + "/skills/s/__pycache__/x.pyc", "cache");
    writeFile(root + "/plugins/p/server.py", "print()");
    writeFile(root + "/plugins/p/node_modules/m.js", "m");
    writeFile(root + "/scripts/a/main.py", "main");
    writeFile(root + "/scripts/a/runs/1/log.txt", "log");
    writeFile(root + "/recordings/r/steps.json", "[]");
    writeFile(root + "/recordings/r/runs/7/result.json", "{}");
    // Neither this picture nor the deeper JSON file below belongs to a scope: under runs, only
    // result.json directly in the run folder counts as history.
    writeFile(root + "/recordings/r/runs/7/shot.png", "png");
    writeFile(root + "/recordings/r/runs/7/a/deep.json", "{}");
    writeFile(root + "/bots/b/bot.json", "{}");
    writeFile(root + "/bots/b/memory/note.md", "remember");
    writeFile(root + "/bots/b/memory/old.removed/x.md", "gone");
    writeFile(root + "/workflows/w/flow.json", "{}");
    writeFile(root + "/watchers/w/watch.json", "{}");
}

TEST(MirrorManifest, ListsOnlyTheGivenScopesWithHashAndSize) {
    TempFolder folder;
    const std::string root = folder / "board";
    fillBoard(root);

    const auto memory = manifest(root, {Scope::memory});
    EXPECT_EQ(memory.paths, std::vector<std::string>{"bots/b/memory/note.md"});
    // The size counts bytes: "remember" has 8.
    EXPECT_EQ(*memory.find("bots/b/memory/note.md"), (Entry{.sha = sha("remember"), .size = 8}));

    const auto scripts = manifest(root, {Scope::scripts});
    EXPECT_EQ(scripts.paths, std::vector<std::string>{"scripts/a/main.py"});
    // The run log missing from the scripts manifest turns up here, so the two scopes split the
    // folder without overlap.
    const auto history = manifest(root, {Scope::history});
    EXPECT_EQ(history.paths, (std::vector<std::string>{"scripts/a/runs/1/log.txt", "recordings/r/runs/7/result.json"}));

    const auto every = manifest(root, std::vector<Scope>(std::begin(kAllScopes), std::end(kAllScopes)));
    // Files follow the order of the scopes' folders and, within recordings, the order of names:
    // runs comes before steps.json. History files appear at their place in that walk, each path
    // once, although two scopes cover the same folder.
    EXPECT_EQ(every.paths, (std::vector<std::string>{
                               "velka.json", "skills/s/SKILL.md", "plugins/p/server.py", "scripts/a/main.py",
                               "scripts/a/runs/1/log.txt", "recordings/r/runs/7/result.json", "recordings/r/steps.json",
                               "bots/b/memory/note.md", "workflows/w/flow.json", "watchers/w/watch.json"}));

    const Json json = manifestToJson(memory);
    EXPECT_EQ(json, Json::parse(R"({"bots/b/memory/note.md":{"sha":")" + sha("remember") + R"(","size":8}})"));
    EXPECT_EQ(manifestFromJson(json), memory);
    // An answer that is not an object is no manifest at all, which differs from an empty one; the
    // pull relies on this difference before it removes files.
    EXPECT_EQ(manifestFromJson(Json::array()), std::nullopt);
    // Bad entries are dropped one by one. An entry without a text hash goes, while an unreadable
    // size only becomes 0.
    const auto lenient = manifestFromJson(Json::parse(R"({"a":{"sha":"x","size":"big"},"b":{"size":2},"c":1})"));
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->paths, std::vector<std::string>{"a"});
    EXPECT_EQ(lenient->find("a")->size, 0);
}

TEST(MirrorManifest, LinksAreNotFollowedAndAnUnchangedFileIsHashedOnce) {
    TempFolder folder;
    const std::string root = folder / "board";
    writeFile(folder / "secret/key.txt", "private");
    writeFile(root + "/skills/s/a.md", "first");
    // One link to a folder and one to a file, both pointing outside the board; neither may show up
    // in the manifest.
    fs::create_directory_symlink(folder / "secret", root + "/skills/leak");
    fs::create_symlink(folder / "secret/key.txt", root + "/skills/s/key.txt");
    // Handed to several manifest calls, this remembers hashes between them, so an unchanged file
    // need not be read again.
    HashCache hashes;
    EXPECT_EQ(manifest(root, {Scope::skills}, &hashes).paths, std::vector<std::string>{"skills/s/a.md"});

    // Same size and the same modification time: the remembered hash is given again.
    const auto path = root + "/skills/s/a.md";
    const auto modified = fs::last_write_time(path);
    // "first" and "other" are both five bytes long. With the old modification time put back, size
    // and time match the remembered entry, and the hash of "first" is expected although the
    // contents differ.
    writeFile(path, "other");
    fs::last_write_time(path, modified);
    EXPECT_EQ(manifest(root, {Scope::skills}, &hashes).find("skills/s/a.md")->sha, sha("first"));
    // Without remembered hashes every file is hashed.
    EXPECT_EQ(manifest(root, {Scope::skills}).find("skills/s/a.md")->sha, sha("other"));
    // Moving the time by two seconds is enough to make the remembered entry stale, even where a
    // file system keeps coarse times.
    fs::last_write_time(path, modified + std::chrono::seconds(2));
    EXPECT_EQ(manifest(root, {Scope::skills}, &hashes).find("skills/s/a.md")->sha, sha("other"));
}

// Runs the board's side of the mirror requests directly on a temporary data folder. The requests
// take the folder's path and a JSON array of arguments.
class MirrorRequests : public ::testing::Test {
protected:
    void SetUp() override {
        root = folder / "board";
        fs::create_directories(root);
        store.emplace(root);
    }
    TempFolder folder;
    std::optional<Store> store;
    std::string root;
};

TEST_F(MirrorRequests, WritesOnlyWhatAWorkerPushesAndNeverOutsideItsScope) {
    fillBoard(root);
    const Json sent = {{"velka.json", crypto::base64Encode("{\"hacked\":1}")},
                       {"skills/s/SKILL.md", crypto::base64Encode("changed")},
                       {"scripts/a/main.py", crypto::base64Encode("import os")},
                       {"bots/b/memory/new.md", crypto::base64Encode("new note")},
                       {"scripts/a/runs/2/log.txt", crypto::base64Encode("ran")},
                       {"bots/b/memory/x.md", 5}};
    // The argument is an array holding one map from path to base64 text. Two of the six entries
    // count, the new memory and the new run log. The other scopes belong to the board, so their
    // entries are passed over without an error, as is the value 5.
    EXPECT_EQ(_writeRequest(root, Json::array({sent})), 2);
    EXPECT_EQ(readFile(root + "/velka.json"), "{}");
    EXPECT_EQ(readFile(root + "/skills/s/SKILL.md"), "skill");
    EXPECT_EQ(readFile(root + "/scripts/a/main.py"), "main");
    EXPECT_EQ(readFile(root + "/bots/b/memory/new.md"), "new note");
    EXPECT_EQ(readFile(root + "/scripts/a/runs/2/log.txt"), "ran");
    EXPECT_EQ(_writeRequest(root, Json::array({"not a map"})), 0);

    // A memory folder that is a link out of the board.
    fs::create_directories(root + "/bots/c");
    fs::create_directories(folder / "outside");
    fs::create_directory_symlink(folder / "outside", root + "/bots/c/memory");
    try {
        // By its text this path is a memory, so it isn't passed over like the ones above; the link
        // is discovered when the real place is checked, and the whole request fails with the path
        // in the message.
        _writeRequest(root, Json::array({Json{{"bots/c/memory/x.md", crypto::base64Encode("escape")}}}));
        // FAIL records the failure and returns from the test, so the catch below sees only what
        // the request itself threw.
        FAIL() << "the write went through";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "bots/c/memory/x.md is outside the board");
    }
    EXPECT_FALSE(fs::exists(folder / "outside/x.md"));

    // Text that isn't base64 must be noticed before the file is created, or an empty or partial
    // memory would remain.
    EXPECT_THROW(_writeRequest(root, Json::array({Json{{"bots/b/memory/y.md", "%%%"}}})), std::exception);
    EXPECT_FALSE(fs::exists(root + "/bots/b/memory/y.md"));
}

TEST_F(MirrorRequests, RemovesOnlyMemoriesAndTheFoldersTheyLeaveEmpty) {
    fillBoard(root);
    writeFile(root + "/bots/b/memory/topic/deep.md", "deep");
    const Json paths = Json::array({"scripts/a/runs/1/log.txt", "skills/s/SKILL.md", "velka.json",
                                    "bots/b/memory/topic/deep.md", "bots/b/memory/missing.md", "../x", 3});
    // The two counted are deep.md and missing.md: a memory that is already gone counts as removed,
    // so repeating a request does no harm. History can be pushed but not removed this way, which
    // is why the run log stays.
    EXPECT_EQ(_removeRequest(root, Json::array({paths})), 2);
    EXPECT_TRUE(fs::exists(root + "/scripts/a/runs/1/log.txt"));
    EXPECT_TRUE(fs::exists(root + "/skills/s/SKILL.md"));
    EXPECT_TRUE(fs::exists(root + "/velka.json"));
    // The topic folder went with its last file; the climb stops at memory, which still holds
    // note.md.
    EXPECT_FALSE(fs::exists(root + "/bots/b/memory/topic"));
    EXPECT_TRUE(fs::exists(root + "/bots/b/memory/note.md"));

    // The worker's own copy loses a skill the board dropped, and the folder it leaves empty,
    // but never the top folder.
    writeFile(root + "/skills/x/notes.md", "notes");
    // The caller passes the scopes in which removal is allowed, so the same helper serves the
    // worker with skills.
    _removeFile(root, "skills/x/notes.md", {Scope::skills});
    EXPECT_FALSE(fs::exists(root + "/skills/x"));
    EXPECT_TRUE(fs::exists(root + "/skills"));
}

TEST_F(MirrorRequests, ReadsWithinTheCapAndNothingThatNeverTravels) {
    fillBoard(root);
    // Ten mebibytes each: one such file fits into an answer, two do not.
    const std::string ten(10 * 1024 * 1024, 'x');
    writeFile(root + "/skills/big/one.bin", ten);
    writeFile(root + "/skills/big/two.bin", ten);
    // Paths that are excluded, outside the board, absent or not text are left out silently.
    const Json answer = _readRequest(root, Json::array({Json::array(
        {"velka.json", "skills/s/__pycache__/x.pyc", "../outside", "nothing/here", 7, "skills/big/one.bin",
         "skills/big/two.bin", "skills/s/SKILL.md"})}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    // The answer ends at the first file that no longer fits. SKILL.md is tiny but comes after
    // two.bin, so it is left for another request. The keys keep the order asked for, with
    // velka.json ahead of skills.
    EXPECT_EQ(keys, (std::vector<std::string>{"velka.json", "skills/big/one.bin"}));
    EXPECT_EQ(answer["velka.json"], crypto::base64Encode("{}"));
    // The paths must be an array inside the argument array; a bare string gives an empty answer
    // instead of an error.
    EXPECT_EQ(_readRequest(root, Json::array({"velka.json"})), Json::object());
    EXPECT_EQ(_manifestRequest(root, Json::array({Json::array({"memory"})}))["bots/b/memory/note.md"]["size"], 8);
    // Unknown scope names, a scope list of the wrong type and a missing one all give an empty
    // manifest.
    EXPECT_EQ(_manifestRequest(root, Json::array({Json::array({"nothing"})})), Json::object());
    EXPECT_EQ(_manifestRequest(root, Json::array({"memory"})), Json::object());
    EXPECT_EQ(_manifestRequest(root, Json::array()), Json::object());
}

TEST(MirrorBatches, KeepOrderAndStayUnderEightMebibytes) {
    constexpr std::int64_t mib = 1024 * 1024;
    std::map<std::string, std::int64_t> sizes = {{"a", 5 * mib}, {"b", 5 * mib}, {"c", 5 * mib},
                                                 {"big", 20 * mib}, {"s1", 1}, {"s2", 2}};
    auto sizeOf = [&sizes](const std::string& path) { return sizes[path]; };
    using Batches = std::vector<std::vector<std::string>>;
    // Two files of 5 MiB make 10, above the limit of 8, so each travels alone.
    EXPECT_EQ(_batches({"a", "b", "c"}, sizeOf), (Batches{{"a"}, {"b"}, {"c"}}));
    // A file above the limit gets a batch of its own rather than being dropped, and the small ones
    // around it aren't joined across it, because the order is kept.
    EXPECT_EQ(_batches({"s1", "big", "s2"}, sizeOf), (Batches{{"s1"}, {"big"}, {"s2"}}));
    EXPECT_EQ(_batches({"s1", "s2", "a"}, sizeOf), (Batches{{"s1", "s2", "a"}}));
    // Nothing to send gives no batch at all, not one empty batch, so no request is made for it.
    EXPECT_EQ(_batches({}, sizeOf), Batches{});
}

// A board answered in this process by the mirror requests on the data folder, counting what
// it is asked; it can fail requests or keep nothing of what it is sent.
class InProcessBoard : public BoardClient {
public:
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override {
        // Noted before the failure check, so a request that fails is counted too.
        asked.push_back(op);
        // The body is a coroutine, so this exception reaches the caller when it awaits the result,
        // as a lost connection would.
        if (failing) throw BoardException("the connection to the board went away mid-request");
        if (op == "mirror:manifest") co_return _manifestRequest(dataFolder, args);
        if (op == "mirror:read") co_return _readRequest(dataFolder, args);
        // With keepNothing set the write isn't carried out and the answer is a count of 0, which
        // the worker compares with the number of files it sent.
        if (op == "mirror:write") co_return keepNothing ? Json(0) : _writeRequest(dataFolder, args);
        if (op == "mirror:remove") co_return _removeRequest(dataFolder, args);
        // A request outside the four mirror operations becomes an error, so a worker that starts
        // using another one shows up in these tests.
        throw BoardException("no handler for " + op);
    }
    EndSubscription subscribe(std::vector<std::string>, EventListener) override { return [] {}; }
    void retryNow() override {}
    boost::asio::awaitable<void> close() override { co_return; }

    // The board's data folder, which the mirror requests answer from.
    std::string dataFolder;
    std::vector<std::string> asked;
    bool failing = false;
    bool keepNothing = false;
};

// Sets up both ends of the mirror: a board folder answered by the in-process client and a worker
// folder that pull and push work on. Pulls and pushes go through one event loop, and warnings are
// collected for comparison.
class MirrorWorker : public ::testing::Test {
protected:
    void SetUp() override {
        board = folder / "board";
        worker = folder / "worker";
        fs::create_directories(board);
        fs::create_directories(worker);
        store.emplace(board);
        client.dataFolder = board;
        // The sink captures this fixture and is shared by the whole process, so the earlier one is
        // kept and put back in TearDown. Otherwise a later warning would write into a destroyed
        // list.
        previous = setWarnSink([this](std::string_view line) { warnings.emplace_back(line); });
    }
    void TearDown() override { setWarnSink(previous); }

    Pulled pullNow(std::vector<Scope> scopes) { return runOnLoop(io, pull(client, worker, std::move(scopes))); }
    // What to send is worked out from two manifests of the worker's folder, taken before and after
    // a run; a test must take the first one before it changes files.
    void pushNow(const Manifest& before, const Manifest& after) {
        runOnLoop(io, pushChanges(client, worker, before, after));
    }

    boost::asio::io_context io;
    TempFolder folder;
    std::optional<Store> store;
    std::string board;
    std::string worker;
    InProcessBoard client;
    std::vector<std::string> warnings;
    LineSink previous;
};

// Leaves out history, which the worker produces itself and sends up but doesn't fetch.
const std::vector<Scope> kRunScopes = {Scope::config, Scope::skills, Scope::plugins, Scope::scripts,
                                       Scope::recordings, Scope::memory, Scope::workflows, Scope::watchers};

TEST_F(MirrorWorker, PullBringsTheCopyInLineAndAnUnchangedBoardCostsOneRequest) {
    fillBoard(board);
    writeFile(worker + "/skills/gone/SKILL.md", "dropped on the board");
    writeFile(worker + "/scripts/a/runs/0/log.txt", "a run record of this machine");
    auto scopes = kRunScopes;
    // Asking for history on purpose shows that the pull itself leaves it alone, whatever the
    // caller passes.
    scopes.push_back(Scope::history);
    const auto first = pullNow(scopes);
    // Eight files of the filled board belong to the run scopes, one for each scope; the one
    // removal is the skill that the board doesn't have.
    EXPECT_EQ(first.fetched, 8);
    EXPECT_EQ(first.removed, 1);
    // The files are small enough for one batch, so a single read follows the manifest.
    EXPECT_EQ(client.asked, (std::vector<std::string>{"mirror:manifest", "mirror:read"}));
    EXPECT_EQ(manifest(worker, kRunScopes), manifest(board, kRunScopes));
    EXPECT_FALSE(fs::exists(worker + "/skills/gone"));
    EXPECT_TRUE(fs::exists(worker + "/skills"));
    // History is never pulled, never removed.
    EXPECT_FALSE(fs::exists(worker + "/scripts/a/runs/1/log.txt"));
    EXPECT_TRUE(fs::exists(worker + "/scripts/a/runs/0/log.txt"));

    client.asked.clear();
    // The hashes now agree on both sides, so the manifest alone settles that there is nothing to
    // do.
    EXPECT_EQ(pullNow(scopes), (Pulled{.fetched = 0, .removed = 0}));
    EXPECT_EQ(client.asked, std::vector<std::string>{"mirror:manifest"});
}

TEST_F(MirrorWorker, AFileAboveTheReadCapNeverArrivesAndBigFilesTravelInBatches) {
    const std::string five(5 * 1024 * 1024, 'f');
    for (const char* name : {"a", "b", "c"}) writeFile(board + "/skills/s/" + name + ".bin", five);
    writeFile(board + "/plugins/p/huge.bin", std::string(20 * 1024 * 1024, 'h'));
    const auto pulled = pullNow({Scope::skills, Scope::plugins});
    // Counts the files asked for, not those that arrived: the huge one is among the four although
    // the board leaves it out of its answer.
    EXPECT_EQ(pulled.fetched, 4);
    // Three files of 5 MiB can't share a batch of 8, and the huge one takes a batch of its own,
    // which makes four reads.
    EXPECT_EQ(std::count(client.asked.begin(), client.asked.end(), "mirror:read"), 4);
    EXPECT_EQ(readFile(worker + "/skills/s/b.bin"), five);
    EXPECT_FALSE(fs::exists(worker + "/plugins/p/huge.bin"));
}

TEST_F(MirrorWorker, ABoardWithoutAListFailsThePullBeforeAnythingChanges) {
    class NoList : public InProcessBoard {
    public:
        // Answers with an array, which manifestFromJson refuses because a manifest is an object.
        boost::asio::awaitable<Json> invoke(std::string, Json) override { co_return Json::array(); }
    } noList;
    writeFile(worker + "/skills/s/SKILL.md", "kept");
    try {
        runOnLoop(io, pull(noList, worker, {Scope::skills}));
        FAIL() << "the pull went through";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "the board sent no list of its files");
    }
    // Had the odd answer been taken for an empty list, this skill would have been removed as
    // dropped by the board.
    EXPECT_EQ(readFile(worker + "/skills/s/SKILL.md"), "kept");
}

TEST_F(MirrorWorker, PushSendsChangesAndRemovalsAndRetriesWhatTheBoardDidNotKeep) {
    writeFile(board + "/bots/b/memory/old.md", "old");
    // Pulling first gives the worker its own copy of old.md, so that deleting it later is a real
    // change.
    pullNow({Scope::memory});
    const std::vector<Scope> pushed = {Scope::memory, Scope::history};

    // A run that only deleted a memory: one removal, no write.
    auto before = manifest(worker, pushed);
    // The first manifest is already taken, so the missing file appears as a difference between the
    // two.
    fs::remove(worker + "/bots/b/memory/old.md");
    client.asked.clear();
    pushNow(before, manifest(worker, pushed));
    EXPECT_EQ(client.asked, std::vector<std::string>{"mirror:remove"});
    EXPECT_FALSE(fs::exists(board + "/bots/b/memory/old.md"));

    // A board that keeps nothing: the warning, and the files go again at the next push.
    before = manifest(worker, pushed);
    writeFile(worker + "/bots/b/memory/one.md", "one");
    writeFile(worker + "/scripts/a/runs/3/log.txt", "ran");
    // The board answers without an error but keeps nothing, so the worker can notice only from the
    // count.
    client.keepNothing = true;
    pushNow(before, manifest(worker, pushed));
    // A low count is a warning and not an exception: the push returns normally, and the sink
    // receives one line.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "[mirror] the board kept 0 of 2 files it was sent — it may be older than this machine"});
    // Both files are recorded in the worker's folder as still to be written, the memory and the
    // run log alike.
    EXPECT_EQ(unsent(worker).write, (std::vector<std::string>{"bots/b/memory/one.md", "scripts/a/runs/3/log.txt"}));

    // A pull meanwhile keeps this machine's unsent memory instead of removing it.
    pullNow({Scope::memory});
    // The board's manifest lacks one.md, and a plain comparison would delete it here; the unsent
    // record is what protects it.
    EXPECT_EQ(readFile(worker + "/bots/b/memory/one.md"), "one");

    client.keepNothing = false;
    const auto unchanged = manifest(worker, pushed);
    // The same manifest twice means no new changes, so whatever reaches the board comes from the
    // unsent record.
    pushNow(unchanged, unchanged);
    EXPECT_EQ(readFile(board + "/bots/b/memory/one.md"), "one");
    EXPECT_EQ(readFile(board + "/scripts/a/runs/3/log.txt"), "ran");
    EXPECT_EQ(unsent(worker), Unsent{});
    // Once nothing is left to send, the record file is deleted, not kept as an empty list.
    EXPECT_FALSE(fs::exists(worker + "/.state/mirror-unsent.json"));
}

TEST_F(MirrorWorker, AFailedPushKeepsItsChangesForTheNextOne) {
    const std::vector<Scope> pushed = {Scope::memory, Scope::history};
    auto before = manifest(worker, pushed);
    writeFile(worker + "/bots/b/memory/a.md", "a");
    client.failing = true;
    // The exception still reaches the caller, but the change has been recorded by then, so it
    // isn't lost.
    EXPECT_THROW(pushNow(before, manifest(worker, pushed)), BoardException);
    EXPECT_EQ(unsent(worker).write, std::vector<std::string>{"bots/b/memory/a.md"});

    client.failing = false;
    // This manifest already contains a.md, so the comparison yields b.md alone; a.md must come
    // from the record of the failed push.
    before = manifest(worker, pushed);
    writeFile(worker + "/bots/b/memory/b.md", "b");
    pushNow(before, manifest(worker, pushed));
    EXPECT_EQ(readFile(board + "/bots/b/memory/a.md"), "a");
    EXPECT_EQ(readFile(board + "/bots/b/memory/b.md"), "b");
    EXPECT_EQ(unsent(worker), Unsent{});
}

// Random changes on both sides, pulls and pushes (some of them failing), with what is still
// unsent read back from the worker's folder each time as after a restart: once a push
// succeeds, the board and the worker hold the same files.
TEST_F(MirrorWorker, RandomChangesOnBothSidesEndInTheSameFiles) {
    // The fixed seed repeats the same steps when a failing step has to be traced.
    std::mt19937 random(20261214);
    const std::vector<Scope> pushed = {Scope::memory, Scope::history};
    // The board changes these paths and the worker changes the memory and run paths below. The
    // lists don't overlap, so both sides never edit the same file and the expected result is
    // clear.
    const std::vector<std::string> boardPaths = {"skills/s/SKILL.md", "skills/t/notes.md", "plugins/p/a.py",
                                                 "scripts/x/main.py", "workflows/w/f.json", "velka.json"};
    const std::vector<std::string> memoryPaths = {"bots/b/memory/a.md", "bots/b/memory/t/b.md", "bots/c/memory/c.md",
                                                  "scripts/x/runs/1/log.txt", "recordings/r/runs/2/result.json"};
    auto pick = [&random](const std::vector<std::string>& list) { return list[random() % list.size()]; };
    // One to forty copies of one letter, so a rewrite may also happen to leave the contents as
    // they were.
    auto content = [&random] { return std::string(1 + random() % 40, static_cast<char>('a' + random() % 26)); };
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        switch (random() % 5) {
            case 0: writeFile(board + "/" + pick(boardPaths), content()); break;
            // Removing a file that doesn't exist just returns false, so the picked path need not
            // be there.
            case 1: fs::remove(board + "/" + pick(boardPaths)); break;
            case 2: {
                pullNow(kRunScopes);
                auto scopes = kRunScopes;
                // Memory is left out of the comparison because the worker may hold memories from a
                // failed push that the board doesn't have yet.
                std::erase(scopes, Scope::memory);
                EXPECT_EQ(manifest(worker, scopes), manifest(board, scopes));
                break;
            }
            case 3:
            // Two of the five draws lead here, so pushes come up about twice as often as pulls.
            case 4: {
                const auto before = manifest(worker, pushed);
                const auto path = pick(memoryPaths);
                // About one time in three the file is removed, and it may not exist at that point,
                // which makes a push with nothing new to send.
                if (random() % 3 == 0) _removeFile(worker, path, pushed);
                else writeFile(worker + "/" + path, content());
                client.failing = random() % 4 == 0;
                try {
                    pushNow(before, manifest(worker, pushed));
                } catch (const BoardException&) {
                    // An exception is acceptable only when the board was told to fail. The reverse
                    // isn't demanded, since a push with nothing to send makes no request that
                    // could fail.
                    EXPECT_TRUE(client.failing);
                }
                if (!client.failing) {
                    EXPECT_EQ(unsent(worker), Unsent{});
                    // Only memories are compared: a run record removed on the worker stays on the
                    // board, so the history of the two sides may rightly differ.
                    EXPECT_EQ(manifest(worker, {Scope::memory}), manifest(board, {Scope::memory}));
                }
                // Reset at the end of the step so that a later pull, which expects to succeed,
                // doesn't meet a failing board.
                client.failing = false;
                break;
            }
        }
    }
}

}  // namespace mirror_test
}  // namespace velka
