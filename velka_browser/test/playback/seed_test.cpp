// Copying a sign-in: fixture cookie databases made with the real sqlite3, copied with the
// sqlite3 command and then with only python3, host matching, the key carry, failed reads.

#include "playback/seed.hpp"

#include "base/log.hpp"
#include "store/json_files.hpp"
#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include "chrome_environment.hpp"
#include "child_process.hpp"
#include "loop_runner.hpp"
#include "real_chrome.hpp"
#include "temp_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace velka::browser {
namespace seed_test {

using testing::ChromeEnvironment;
using testing::TempFolder;
using testing::writeFile;

// Compared whole with the error of the copier, for three different kinds of failed read in
// ReadsAreTriedSixTimes, so a change of wording there has to be made here too.
const char* const kBusy =
    "Chrome is using the \"Default\" profile and will not let its cookies be read while it is open. Either close Chrome and "
    "try again, or sign in once in the board's own browser — it keeps its session, so that only has to be done once.";

// Every host of the fixture profile, one cookie each.
const std::vector<std::string> kHosts{
    "example.com", ".example.com", "a.example.com", ".b.example.com", "notexample.com", "example.com.evil",
    "o'hare.test", "x%y.test",     "xay.test",      "sub.xay.test",   "x_z.test",       "sub.xqz.test",
    "back\\slash.test", "sub.backxslash.test", "other.org",
};

// Names the program by its full path, so the fixture can still make and read databases after SetUp
// has narrowed PATH. A failing statement is recorded as a test failure, but the output is returned
// all the same and the test goes on.
std::string sqlite(const std::string& database, const std::string& sql) {
    auto result = testing::runChild("/usr/bin/sqlite3", {"-batch", database, sql}, platform::environment());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// Quotes a text for SQL by doubling each single quote: o'hare.test becomes 'o''hare.test'. Percent
// signs, underscores and backslashes are plain characters in such a literal and pass through
// unchanged.
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Adds to a database that may already exist. The name and path are the same for every row, so the
// host alone decides uniqueness: a second call with the same host replaces its row, and one with a
// new host adds to the table. The value is joined to the host, so "new" and "example.com" give
// "new-example.com", which lets a test tell whose row it reads.
void makeCookies(const std::string& database, const std::vector<std::string>& hosts, const std::string& value = "v") {
    fs::create_directories(fs::path(database).parent_path());
    std::string sql =
        "CREATE TABLE IF NOT EXISTS cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, name TEXT NOT NULL, "
        "value TEXT NOT NULL, path TEXT NOT NULL, UNIQUE (host_key, name, path));";
    // Numbering starts at 1 again in each call, which is fine because creation_utc is not part of
    // the unique key.
    int n = 0;
    for (const auto& host : hosts)
        sql += "INSERT OR REPLACE INTO cookies VALUES(" + std::to_string(++n) + ", " + literal(host) + ", 'sid', " +
               literal(value + "-" + host) + ", '/');";
    sqlite(database, sql);
}

// Says what the copier can find through PATH. With sqlite3 the PATH is left as it is; the other
// two replace it with a folder that holds only a python3 link, or nothing.
enum class Tool { sqlite3, python3Only, none };

// Gives each test a personal profile full of fixture cookies, a board profile that does not exist
// yet and a private TMPDIR. Derived fixtures change only tool(), which SetUp reads to decide what
// PATH offers.
class SignInFixture : public ::testing::Test {
protected:
    virtual Tool tool() const { return Tool::sqlite3; }

    void SetUp() override {
        person = folder / "person";
        board = folder / "board";
        tmp = folder / "tmp";
        fs::create_directories(tmp);
        const char* old = std::getenv("TMPDIR");
        // Copied into a string before TMPDIR is set, since the pointer from getenv may not outlive
        // that change. An unset variable is kept apart from an empty one, so TearDown can restore
        // either exactly.
        oldTmp = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", tmp.c_str(), 1);
        environment.set("VELKA_PERSONAL_CHROME", person);
        environment.set("VELKA_CHROME_PROFILE", board);
        environment.set("VELKA_CHROME_PORT", std::to_string(testing::reservedPort()));
        const std::string tools = folder / "bin";
        fs::create_directories(tools);
        if (tool() == Tool::python3Only) fs::create_symlink("/usr/bin/python3", tools + "/python3");
        // The whole PATH is replaced, not extended, so a sqlite3 installed on the machine cannot
        // be found by accident in the python3 runs.
        if (tool() != Tool::sqlite3) environment.set("PATH", tools);
        // Works although PATH may already be cut down, because the helper starts sqlite3 by its
        // full path.
        makeCookies(person + "/Default/Network/Cookies", kHosts);
    }
    void TearDown() override {
        if (oldTmp) ::setenv("TMPDIR", oldTmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    // Runs one copy to its end and checks that TMPDIR is empty again, so each test that uses it
    // also covers the clean-up, after refused and failed copies as well as good ones. Without
    // domains it asks for every cookie, and without a profile it leaves that choice to the copier.
    SeedResult copy(std::optional<std::vector<std::string>> domains, std::optional<std::string> profile = std::nullopt) {
        SeedRequest request{profile, domains};
        auto result = testing::runOnLoop(io, seeder->seedCookies(request));
        EXPECT_TRUE(fs::is_empty(tmp)) << "the working folder stays behind";
        return result;
    }
    std::string boardDatabase() const { return board + "/Default/Network/Cookies"; }
    // Needs an existing board database with a cookies table, otherwise the query itself fails the
    // test. Each row ends with a newline, so the loop cuts at newlines and an empty table gives an
    // empty set.
    std::set<std::string> boardHosts() {
        std::set<std::string> hosts;
        std::string out = sqlite(boardDatabase(), "SELECT host_key FROM cookies");
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            hosts.insert(out.substr(start, end - start));
        return hosts;
    }
    // Removes the whole board profile, Local State included, so that nothing from an earlier case
    // can satisfy the next one. A folder that is not there is no error.
    void resetBoard() { fs::remove_all(board); }

    // Members go away in reverse order: the seeder first, then the environment, then the folder
    // its variables point into, and the loop last.
    boost::asio::io_context io;
    TempFolder folder;
    ChromeEnvironment environment;
    std::string person, board, tmp;
    std::optional<std::string> oldTmp;
    // Each test's own copier, which probes the tools afresh.
    std::unique_ptr<Seeder> seeder = std::make_unique<Seeder>(engineChrome());
};

// The copy through each tool.
class SignInCopy : public SignInFixture, public ::testing::WithParamInterface<Tool> {
protected:
    Tool tool() const override { return GetParam(); }
};

// The seeder is a member and so is built before SetUp empties PATH. The refusal expected here
// therefore also depends on the tools being looked up when they are first needed, not on
// construction.
class SignInCopyWithoutTools : public SignInFixture {
protected:
    Tool tool() const override { return Tool::none; }
};

// A domain takes its own host, the same host with a leading dot and all its subdomains. It must
// not take a host that merely ends in the same letters, such as notexample.com, or one that goes
// on after it, such as example.com.evil.
TEST_P(SignInCopy, HostsMatchTheirSubdomainsAndNothingWider) {
    struct Case {
        std::vector<std::string> domains;
        std::vector<std::string> hosts;
    };
    // Expected hosts are in sorted order, not in the order asked for: other.org and a.example.com
    // come back the other way round. The hosts with % and _ have decoys in the fixture: read as
    // wildcards, "x%y.test" would also take sub.xay.test and "x_z.test" would take sub.xqz.test.
    // The blank entry beside other.org must be dropped, not match everything.
    const std::vector<Case> cases{
        {{"example.com"}, {".b.example.com", ".example.com", "a.example.com", "example.com"}},
        {{" ..EXAMPLE.Com "}, {".b.example.com", ".example.com", "a.example.com", "example.com"}},
        {{"a.example.com"}, {"a.example.com"}},
        {{"o'hare.test"}, {"o'hare.test"}},
        {{"x%y.test"}, {"x%y.test"}},
        {{"x_z.test"}, {"x_z.test"}},
        {{"back\\slash.test"}, {"back\\slash.test"}},
        {{"other.org", "a.example.com", " "}, {"a.example.com", "other.org"}},
        {{"nothing.here"}, {}},
    };
    for (const auto& c : cases) {
        resetBoard();
        const SeedResult result = copy(c.domains);
        EXPECT_EQ(result, (SeedResult{true, static_cast<std::int64_t>(c.hosts.size()), c.hosts, std::nullopt})) << c.domains[0];
        // For nothing.here the set is empty but the query still has to succeed, so a copy that
        // matches no host must nevertheless leave a database with a cookies table.
        EXPECT_EQ(boardHosts(), std::set<std::string>(c.hosts.begin(), c.hosts.end())) << c.domains[0];
    }
}

TEST_P(SignInCopy, EveryCookieWithoutDomainsAndTheEmptyProfileIsDefault) {
    // No list and an empty list mean the same to seedCookies: no filter at all.
    const std::vector<std::optional<std::vector<std::string>>> everything{std::nullopt, std::vector<std::string>{}};
    for (const auto& domains : everything) {
        resetBoard();
        const SeedResult result = copy(domains, std::string());
        EXPECT_TRUE(result.ok) << result.error.value_or("");
        EXPECT_EQ(result.copied, static_cast<std::int64_t>(kHosts.size()));
        EXPECT_EQ(result.hosts.size(), kHosts.size());
        EXPECT_EQ(boardHosts().size(), kHosts.size());
    }
    // Profile 3 is never made, so this shows that a missing profile is reported by name as a
    // result and not thrown.
    EXPECT_EQ(copy(std::nullopt, std::string("Profile 3")).error, "No cookies found in \"Profile 3\".");
}

TEST_P(SignInCopy, AnExistingBoardDatabaseKeepsOtherSitesAndTakesNewValues) {
    EXPECT_TRUE(copy(std::vector<std::string>{"other.org"}).ok);
    // Written straight into the database the first copy made, to stand for a cookie the board's
    // browser got by itself. It must survive the second copy, since its host is not among those
    // asked for.
    makeCookies(boardDatabase(), {"mine.test"}, "own");
    // Replaces only two of the personal rows; the other three example.com hosts keep their first
    // values. The copy then counts 5: four hosts under example.com plus other.org, which is
    // counted although the board already had a row for it.
    makeCookies(person + "/Default/Network/Cookies", {"example.com", "other.org"}, "new");
    const SeedResult result = copy(std::vector<std::string>{"example.com", "other.org"});
    EXPECT_EQ(result.copied, 5);
    EXPECT_EQ(result.hosts, (std::vector<std::string>{".b.example.com", ".example.com", "a.example.com", "example.com", "other.org"}));
    EXPECT_EQ(boardHosts(), (std::set<std::string>{"mine.test", "other.org", "example.com", ".example.com", "a.example.com",
                                                   ".b.example.com"}));
    EXPECT_EQ(sqlite(boardDatabase(), "SELECT value FROM cookies WHERE host_key IN ('example.com', 'other.org', 'mine.test') ORDER BY host_key"),
              "new-example.com\nown-mine.test\nnew-other.org\n");
}

// Runs each pairing of the two Local State files through a copy. A missing state before the copy
// means no file is written, and a missing state afterwards means the copy must not have made one.
TEST_P(SignInCopy, TheCookieKeyIsCarriedByTheRulesOfLocalState) {
    struct Case {
        const char* name;
        std::optional<std::string> personState;
        std::optional<std::string> boardState;
        std::optional<std::string> error;
        std::optional<Json> boardStateAfter;
    };
    const char* const appBound =
        "Your Chrome seals cookies with an app-bound key (Chrome 127+ on Windows), which cannot be carried to another "
        "profile. Sign in once in the board's own browser instead — it keeps its session.";
    const char* const ownKey =
        "The board's browser already has a cookie key of its own, so cookies from your profile would not decrypt there. "
        "Sign in once in the board's own browser.";
    // Only encrypted_key travels. In the third case the board's {"x": 1, "os_crypt": 5} ends with
    // x untouched, the number 5 replaced by an object holding K1, and the personal "other" entry
    // left behind. When the board holds K2 against K1, or the personal state has an app-bound key,
    // the copy is refused and the board's file stays as it was.
    const std::vector<Case> cases{
        {"no Local State: the key lives in the keyring", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"no key in Local State", R"({"os_crypt": {"portal": {}}})", R"({"x": 1})", std::nullopt, Json{{"x", 1}}},
        {"a key is carried, other keys kept", R"({"os_crypt": {"encrypted_key": "K1", "other": 2}})", R"({"x": 1, "os_crypt": 5})",
         std::nullopt, Json{{"x", 1}, {"os_crypt", {{"encrypted_key", "K1"}}}}},
        {"a key into a fresh profile", R"({"os_crypt": {"encrypted_key": "K1"}})", std::nullopt, std::nullopt,
         Json{{"os_crypt", {{"encrypted_key", "K1"}}}}},
        {"the same key", R"({"os_crypt": {"encrypted_key": "K1"}})", R"({"os_crypt": {"encrypted_key": "K1"}, "y": 0})",
         std::nullopt, Json{{"os_crypt", {{"encrypted_key", "K1"}}}, {"y", 0}}},
        {"another key", R"({"os_crypt": {"encrypted_key": "K1"}})", R"({"os_crypt": {"encrypted_key": "K2"}})", ownKey,
         Json{{"os_crypt", {{"encrypted_key", "K2"}}}}},
        {"an app-bound key", R"({"os_crypt": {"encrypted_key": "K1", "app_bound_encrypted_key": "A"}})", R"({"z": 1})", appBound,
         Json{{"z", 1}}},
    };
    for (const auto& c : cases) {
        resetBoard();
        // The personal profile lives through all the cases, so the state of the case before has to
        // go; removing a file that is not there does nothing.
        fs::remove(person + "/Local State");
        if (c.personState) writeFile(person + "/Local State", *c.personState);
        if (c.boardState) writeFile(board + "/Local State", *c.boardState);
        const SeedResult result = copy(std::vector<std::string>{"example.com"});
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.ok, !c.error) << c.name;
        if (c.error) {
            EXPECT_EQ(result, (SeedResult{false, 0, {}, c.error})) << c.name;
        }
        // The key has to be settled before any cookie is written: a refused copy must leave no
        // database behind, while an accepted one must.
        EXPECT_EQ(fs::exists(boardDatabase()), !c.error) << c.name;
        if (c.boardStateAfter) {
            EXPECT_EQ(readJson(board + "/Local State"), *c.boardStateAfter) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(board + "/Local State")) << c.name;
        }
    }
}

TEST_P(SignInCopy, ATornCopyIsRefused) {
    // Lies directly in the profile folder, not under Network as in the Default profile, so the
    // copier has to look in both places.
    const std::string torn = person + "/Profile 1/Cookies";
    makeCookies(torn, {"example.com", "other.org"});
    // Builds a database that opens and reads normally but contradicts itself. The index is filled
    // from host_key, then its stored definition is changed to say value, so its entries no longer
    // agree with the rows. Only a consistency check of the copy can notice that.
    sqlite(torn, "CREATE INDEX ih ON cookies(host_key); PRAGMA writable_schema=ON; "
                 "UPDATE sqlite_master SET sql='CREATE INDEX ih ON cookies(value)' WHERE name='ih';");
    EXPECT_EQ(copy(std::nullopt, std::string("Profile 1")),
              (SeedResult{false, 0, {}, "Your Chrome was writing to its cookies as they were read. Close Chrome and try again."}));
    EXPECT_FALSE(fs::exists(boardDatabase()));
    writeFile(person + "/Profile 2/Cookies", "this is not a database at all, just text");
    const SeedResult garbage = copy(std::nullopt, std::string("Profile 2"));
    EXPECT_FALSE(garbage.ok);
    // Only this part of the message is compared, which leaves the rest of the wording free to
    // differ between the two tools.
    EXPECT_NE(garbage.error.value_or("").find("not a database"), std::string::npos) << garbage.error.value_or("");
}

TEST_P(SignInCopy, CompanionsAreCopiedWithTheDatabase) {
    // A database in write-ahead mode whose newest rows are still only in its "-wal" file.
    const std::string wal = person + "/Profile 4/Network/Cookies";
    makeCookies(wal, {"example.com"});
    // Automatic checkpoints are turned off and the three files are copied while the connection is
    // still open. Closing the last connection would move the row into the main file and remove the
    // "-wal" file, and the test would then prove nothing.
    const std::string script = "import sqlite3, shutil, sys\n"
                               "db = sqlite3.connect(sys.argv[1])\n"
                               "db.execute('PRAGMA journal_mode=WAL')\n"
                               "db.execute('PRAGMA wal_autocheckpoint=0')\n"
                               "db.execute(\"INSERT INTO cookies VALUES(9, 'late.test', 'sid', 'v', '/')\")\n"
                               "db.commit()\n"
                               "for end in ('', '-wal', '-shm'): shutil.copy(sys.argv[1] + end, sys.argv[2] + end)\n";
    const std::string frozen = folder / "frozen";
    auto made = testing::runChild("/usr/bin/python3", {"-c", script, wal, frozen}, platform::environment());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Puts the frozen trio back over what the closed connection left, so late.test is again found
    // only in the "-wal" file. Copying the main file alone would then find no such host, and the
    // expected count of 1 would fail.
    for (const char* end : {"", "-wal", "-shm"}) fs::copy_file(frozen + end, wal + end, fs::copy_options::overwrite_existing);
    const SeedResult result = copy(std::vector<std::string>{"late.test"}, std::string("Profile 4"));
    EXPECT_EQ(result, (SeedResult{true, 1, {"late.test"}, std::nullopt}));
}

// A read is repeated after a failure, up to six in all. Busy, refused and sharing-violation
// failures end in the advice to close Chrome, and another failure ends in its own text.
TEST_P(SignInCopy, ReadsAreTriedSixTimes) {
    struct Case {
        const char* name;
        int failures;
        std::errc code;
        std::string message;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {"five busy reads, then one that works", 5, std::errc::device_or_resource_busy, "", std::nullopt},
        {"six busy reads", 6, std::errc::device_or_resource_busy, "", kBusy},
        {"six refused reads", 6, std::errc::permission_denied, "", kBusy},
        {"six reads that name a sharing violation", 6, std::errc::io_error, "a Sharing Violation here", kBusy},
        {"six reads failing otherwise", 6, std::errc::io_error, "the disk is gone", "the disk is gone: Input/output error"},
    };
    for (const auto& c : cases) {
        resetBoard();
        int attempts = 0;
        // Stands in for the file read and holds attempts and the case by reference, so this seeder
        // must not be used after its turn of the loop. Each turn, and the line after the loop,
        // puts a new one in its place.
        seeder = std::make_unique<Seeder>(engineChrome(), [&](const std::string& from, const std::string& to) {
            // A system_error joins the given message and the text of its code with a colon, which
            // is why "the disk is gone" is expected as "the disk is gone: Input/output error".
            if (++attempts <= c.failures) throw std::system_error(std::make_error_code(c.code), c.message);
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        });
        const auto started = std::chrono::steady_clock::now();
        const SeedResult result = copy(std::vector<std::string>{"other.org"});
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(attempts, c.failures == 6 ? 6 : c.failures + 1) << c.name;
        // Six attempts have five pauses between them, at least 120 ms each, so a case takes no
        // less than 600 ms. There is no upper bound, because a busy machine may take longer.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5 * 120)) << c.name;
    }
    // A real failed read: the database is a folder.
    seeder = std::make_unique<Seeder>(engineChrome());
    fs::create_directories(person + "/Profile 5/Cookies");
    const SeedResult folderRead = copy(std::nullopt, std::string("Profile 5"));
    EXPECT_FALSE(folderRead.ok);
    EXPECT_FALSE(folderRead.error.value_or("").empty());
}

TEST_F(SignInFixture, ARunCopiesItsHostsAndOnlyWarnsWhenTheCopyCannotStart) {
    Step visit;
    visit.url = "https://a.example.com/x";
    const auto ran = testing::runOnLoop(io, seeder->seedForRun(std::string("https://www.example.com/"), {visit}));
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->hosts, (std::vector<std::string>{".b.example.com", ".example.com", "a.example.com", "example.com"}));
    std::vector<std::string> warnings;
    // The sink writes into a local vector, so the previous one is put back before the checks,
    // where a failed assertion could leave the test early.
    auto previous = setWarnSink([&](std::string_view line) { warnings.emplace_back(line); });
    writeFile(folder / "not-a-folder", "x");
    ::setenv("TMPDIR", (folder / "not-a-folder").c_str(), 1);
    // TMPDIR now names a path that is a plain file, so no folder can be made inside it. For a run
    // this must end in one warning and no result, not in an exception that would stop the run;
    // TearDown restores the variable.
    const auto refused = testing::runOnLoop(io, seeder->seedForRun(std::string("https://example.com/"), {}));
    setWarnSink(previous);
    EXPECT_EQ(refused, std::nullopt);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("could not bring cookies across: Cannot make a working folder")) << warnings[0];
}

TEST_F(SignInCopyWithoutTools, TheCopyIsRefused) {
    EXPECT_EQ(copy(std::vector<std::string>{"example.com"}),
              (SeedResult{false, 0, {},
                          "Copying cookies needs the sqlite3 command or python3 on this machine, and neither was found. Install "
                          "sqlite3 (it is in every package manager) and try again."}));
    // The tools are checked before anything is written, so not even the profile folder appears.
    EXPECT_FALSE(fs::exists(board));
}

// Tool::none is left out because these tests expect copies to succeed; SignInCopyWithoutTools
// covers it. The function turns the parameter into a readable suffix for the test name in place of
// an index.
INSTANTIATE_TEST_SUITE_P(Tools, SignInCopy, ::testing::Values(Tool::sqlite3, Tool::python3Only),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Tool::sqlite3: return std::string("Sqlite3");
                                 case Tool::python3Only: return std::string("Python3Only");
                                 case Tool::none: return std::string("NoTool");
                             }
                             return std::string();
                         });

TEST(SignInHosts, HostsOfARecording) {
    const auto step = [](std::optional<std::string> url) {
        Step s;
        s.url = std::move(url);
        return s;
    };
    Step nested = step("https://nested.test/");
    Step repeat = step(std::nullopt);
    repeat.steps = std::vector<Step>{nested};
    EXPECT_EQ(hostsFor("https://www.Shop.test/a", {step("http://shop.test/b"), step("  "), step(std::nullopt),
                                                   step("about:blank"), step("not a url"), step("https://WWW.other.test:8080/x"),
                                                   step("https://www.shop.test/c"), repeat}),
              (std::vector<std::string>{"shop.test", "other.test"}));
    EXPECT_EQ(hostsFor(std::nullopt, {step("about:blank"), step("")}), std::vector<std::string>{});
    EXPECT_EQ(hostsFor(" https://www./ ", {}), std::vector<std::string>{});
}

// Fixes the exact SQL text. Leading dots go and letters are lowered first; the quote is doubled in
// all three comparisons, while _, % and the backslash are escaped only in the LIKE pattern,
// because the equality tests take them literally. An empty list gives "1=1", which is true for
// every row.
TEST(SignInHosts, ConditionTextEscapesEveryHost) {
    EXPECT_EQ(_hostMatch({}), "1=1");
    EXPECT_EQ(_sql("o'hare"), "'o''hare'");
    EXPECT_EQ(_hostMatch({"..A_b%c\\d'e"}),
              "(host_key = 'a_b%c\\d''e' OR host_key = '.a_b%c\\d''e' OR host_key LIKE '%.a\\_b\\%c\\\\d''e' ESCAPE '\\')");
    EXPECT_EQ(_hostMatch({"a", "b"}),
              "(host_key = 'a' OR host_key = '.a' OR host_key LIKE '%.a' ESCAPE '\\') OR "
              "(host_key = 'b' OR host_key = '.b' OR host_key LIKE '%.b' ESCAPE '\\')");
}

TEST(SignInTools, ACopierProbesTheToolsOnceAndANewOneProbesAfresh) {
    TempFolder folder;
    ChromeEnvironment environment;
    const std::string tools = folder / "bin";
    fs::create_directories(tools);
    environment.set("PATH", tools);
    boost::asio::io_context io;
    Seeder first(engineChrome());
    EXPECT_FALSE(testing::runOnLoop(io, first.sqliteAvailable()));
    // The python3 link alone is enough for the second copier to answer yes, while the first must
    // keep the no it found earlier.
    fs::create_symlink("/usr/bin/python3", tools + "/python3");
    EXPECT_FALSE(testing::runOnLoop(io, first.sqliteAvailable())) << "the first answer is kept";
    Seeder second(engineChrome());
    EXPECT_TRUE(testing::runOnLoop(io, second.sqliteAvailable()));
}

// An empty domain list would make seedCookies copy the whole profile, so a run without hosts has
// to stop before that call.
TEST(SignInHosts, RunsWithoutHostsCopyNothing) {
    boost::asio::io_context io;
    Seeder seeder(engineChrome());
    EXPECT_EQ(testing::runOnLoop(io, seeder.seedForRun(std::string("about:blank"), {})), std::nullopt);
}

// The three folders expected back are sorted by the size of their cookie file. Guest, System,
// "Profile x" and the linked Profile 9 must be passed over, and Profile 2 has no cookies. The
// unwanted 500-byte files would come first if they were let in.
TEST(SignInProfiles, PersonalProfilesWithCookiesLargestFirst) {
    TempFolder folder;
    ChromeEnvironment environment;
    environment.set("VELKA_PERSONAL_CHROME", folder.str());
    writeFile(folder / "Default/Network/Cookies", std::string(30, 'd'));
    writeFile(folder / "Profile 1/Cookies", std::string(100, 'p'));
    writeFile(folder / "Profile 2/Preferences", "{}");
    writeFile(folder / "Profile 12/Network/Cookies", std::string(50, 'q'));
    writeFile(folder / "Guest Profile/Cookies", std::string(500, 'g'));
    writeFile(folder / "System Profile/Network/Cookies", std::string(500, 's'));
    writeFile(folder / "Profile x/Cookies", std::string(500, 'x'));
    fs::create_directory_symlink(folder / "Profile 1", folder / "Profile 9");
    writeFile(folder / "Local State", R"({"profile": {"info_cache": {"Default": {"name": "Me"}, "Profile 1": {"name": 5}}}})");
    // Profile 1 shows its folder name because its cached name is a number, Profile 12 because it
    // has no entry at all.
    EXPECT_EQ(personalProfiles(), (std::vector<PersonalProfile>{{"Profile 1", "Profile 1", 100}, {"Profile 12", "Profile 12", 50},
                                                                 {"Default", "Me", 30}}));
    EXPECT_EQ(personalProfiles()[2].toJson(), Json({{"id", "Default"}, {"name", "Me"}, {"cookieBytes", 30}}));
    environment.set("VELKA_PERSONAL_CHROME", folder / "missing");
    EXPECT_EQ(personalProfiles(), std::vector<PersonalProfile>{});
    // An empty variable counts as unset, so the folder is worked out from HOME.
    environment.set("VELKA_PERSONAL_CHROME", std::string());
    environment.set("HOME", "/home/someone");
    EXPECT_EQ(personalProfileDirectory(), "/home/someone/.config/google-chrome");
}

// The error key appears only when there is an error, while hosts stays an array even when it is
// empty.
TEST(SignInProfiles, ResultJson) {
    EXPECT_EQ((SeedResult{true, 2, {"a", "b"}, std::nullopt}).toJson(), Json({{"ok", true}, {"copied", 2}, {"hosts", {"a", "b"}}}));
    EXPECT_EQ((SeedResult{false, 0, {}, "no"}).toJson(),
              Json({{"ok", false}, {"copied", 0}, {"hosts", Json::array()}, {"error", "no"}}));
}

}  // namespace seed_test
}  // namespace velka::browser
