// The token store: secure storage first, the preferences only for an older version's values,
// and nothing written in the clear once secure storage has failed. The real keychain is tried
// in a child of this test under a session bus of its own with an unlocked keyring.
#include "api/secure_token_store.hpp"

#include "child_process.hpp"
#include "fake_secret_storage.hpp"
#include "qt_waiting.hpp"
#include "temp_folder.hpp"

#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace velka {
namespace secure_token_store_test {

using testing::FakeSecrets;
using testing::FakeSecretStorage;
using testing::kDeadlineMs;
using testing::TempFolder;

const QString kKey = QStringLiteral("velka.cloud.session");

// The file lies in the test's own temporary folder, so no test sees another's values or the
// person's real preferences. A test calls this once for the store, which takes ownership, and
// again later to look at the same file through a second object.
std::unique_ptr<QSettings> preferencesIn(const TempFolder& folder) {
    return std::make_unique<QSettings>(QString::fromStdString(folder / "preferences.ini"), QSettings::IniFormat);
}

// The wait is checked with EXPECT because gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns one. If the wait fails, the failure is recorded and
// result() then blocks until the future has a result.
template <typename T>
T resultOf(QFuture<T> future) {
    EXPECT_TRUE(testing::settled(future));
    return future.result();
}

void wait(QFuture<void> future) { EXPECT_TRUE(testing::settled(future)); }

// Every line of ours ("velka: ") printed while it lives; the libraries' own are not counted.
class DebugLines {
public:
    // Clears the shared list first, so lines caught by an earlier test are not counted here. For
    // the same reason two of these must not live at once: the second would empty the first's list.
    DebugLines() {
        _lines().clear();
        // The handler is a plain function pointer, so the lambda can capture nothing and reaches
        // the list through a static function. The previous handler is not called: messages without
        // the prefix are dropped while this lives.
        _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.startsWith(QStringLiteral("velka: "))) _lines().push_back(text.toStdString());
        });
    }
    // The tests declare this object before the store, so the store is destroyed first and anything
    // it prints on its way out is still caught.
    ~DebugLines() { qInstallMessageHandler(_previous); }
    const std::vector<std::string>& lines() const { return _lines(); }

private:
    static std::vector<std::string>& _lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    QtMessageHandler _previous;
};

TEST(SecureTokenStore, KeepsValuesInSecureStorageOnly) {
    TempFolder folder;
    // Shared between the test and the fake storage, so the test can still look at the values and
    // the call count after the store has taken the storage over.
    auto secrets = std::make_shared<FakeSecrets>();
    SecureTokenStore store(preferencesIn(folder), std::make_unique<FakeSecretStorage>(secrets));
    EXPECT_EQ(resultOf(store.read(kKey)), std::nullopt);
    wait(store.write(kKey, "one"));
    EXPECT_EQ(secrets->values[kKey], "one");
    EXPECT_FALSE(store.preferences().contains(kKey));
    EXPECT_EQ(resultOf(store.read(kKey)), QString("one"));
    wait(store.delete_(kKey));
    EXPECT_TRUE(secrets->values.empty());
    EXPECT_EQ(resultOf(store.read(kKey)), std::nullopt);
    // Deleting what is not there is no failure.
    wait(store.delete_(kKey));
    EXPECT_FALSE(store.fallenBack());
}

TEST(SecureTokenStore, MovesAnOlderVersionsClearValueIntoSecureStorage) {
    TempFolder folder;
    auto secrets = std::make_shared<FakeSecrets>();
    SecureTokenStore store(preferencesIn(folder), std::make_unique<FakeSecretStorage>(secrets));
    // Set through the store's own preferences, past its write(), which puts nothing there.
    store.preferences().setValue(kKey, "kept by an older version");
    EXPECT_EQ(resultOf(store.read(kKey)), QString("kept by an older version"));
    // The read may answer before the old value has been moved, so the removal is waited for rather
    // than expected at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.preferences().contains(kKey); }, kDeadlineMs));
    EXPECT_EQ(secrets->values[kKey], "kept by an older version");
    // Reread from the file: gone from the preferences for good.
    EXPECT_FALSE(preferencesIn(folder)->contains(kKey));
}

TEST(SecureTokenStore, AfterSecureStorageFailsNothingIsWrittenInTheClearAndItIsNotAskedAgain) {
    TempFolder folder;
    auto secrets = std::make_shared<FakeSecrets>();
    secrets->failing = true;
    DebugLines debug;
    SecureTokenStore store(preferencesIn(folder), std::make_unique<FakeSecretStorage>(secrets));
    // The refused write still settles its future: the caller sees no error, and only fallenBack()
    // and the printed line tell that the value was not kept.
    wait(store.write(kKey, "secret"));
    EXPECT_TRUE(store.fallenBack());
    EXPECT_FALSE(store.preferences().contains(kKey));
    EXPECT_FALSE(preferencesIn(folder)->contains(kKey));
    wait(store.write(kKey, "secret again"));
    // The first write made the one call and failed; the second added none.
    EXPECT_EQ(secrets->calls, 1);
    EXPECT_EQ(debug.lines(), std::vector<std::string>{"velka: the keychain is not available here (no keyring here)"});

    // An older version's value is still honoured, and deleting removes it.
    store.preferences().setValue(kKey, "older");
    EXPECT_EQ(resultOf(store.read(kKey)), QString("older"));
    // With secure storage given up, the deletion acts on the preferences alone, so the call count
    // below is still 1.
    wait(store.delete_(kKey));
    EXPECT_FALSE(store.preferences().contains(kKey));
    EXPECT_EQ(secrets->calls, 1);
    EXPECT_EQ(debug.lines().size(), 1u);
}

TEST(SecureTokenStore, AFailedReadFallsBackToThePreferencesOnce) {
    TempFolder folder;
    auto secrets = std::make_shared<FakeSecrets>();
    secrets->failing = true;
    DebugLines debug;
    SecureTokenStore store(preferencesIn(folder), std::make_unique<FakeSecretStorage>(secrets));
    store.preferences().setValue(kKey, "older");
    // This read asks secure storage, fails and takes the preferences' value; the next one goes
    // straight to the preferences, which leaves one call and one line for two reads.
    EXPECT_EQ(resultOf(store.read(kKey)), QString("older"));
    EXPECT_EQ(resultOf(store.read(kKey)), QString("older"));
    EXPECT_EQ(secrets->calls, 1);
    EXPECT_EQ(debug.lines().size(), 1u);
    // The old value stays where it is, since there is no secure storage to move it into and
    // removing it would lose it.
    EXPECT_TRUE(store.preferences().contains(kKey));
}

// ---- the real keychain, in a child process ----

bool insideKeychainChild() { return std::getenv("VELKA_KEYCHAIN_CHILD") != nullptr; }

// Resolved in this process, because /proc/self names whichever process reads it: in the shell of
// the keyring test it would give the shell.
std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Skipped in an ordinary run, so running the whole binary does not touch the person's own
// keychain.
TEST(KeychainChild, RoundTripsAValue) {
    if (!insideKeychainChild()) GTEST_SKIP() << "runs only as the child of the keychain tests";
    TempFolder folder;
    SecureTokenStore store(preferencesIn(folder), makeKeychainStorage("velka-test"));
    wait(store.write(kKey, "signed in"));
    // Stops here on a fallback, as the reads below would then say nothing about the keychain.
    ASSERT_FALSE(store.fallenBack());
    EXPECT_EQ(resultOf(store.read(kKey)), QString("signed in"));
    wait(store.write(kKey, "signed in again"));
    EXPECT_EQ(resultOf(store.read(kKey)), QString("signed in again"));
    wait(store.delete_(kKey));
    EXPECT_EQ(resultOf(store.read(kKey)), std::nullopt);
    // Deletes an entry that is already gone: the real keychain's answer to that must not count as
    // a failure, which would make the store fall back.
    wait(store.delete_(kKey));
    EXPECT_FALSE(store.fallenBack());
    EXPECT_FALSE(preferencesIn(folder)->contains(kKey));
}

TEST(KeychainChild, WithoutASecretServiceKeepsNothing) {
    if (!insideKeychainChild()) GTEST_SKIP() << "runs only as the child of the keychain tests";
    TempFolder folder;
    DebugLines debug;
    SecureTokenStore store(preferencesIn(folder), makeKeychainStorage("velka-test"));
    wait(store.write(kKey, "signed in"));
    EXPECT_TRUE(store.fallenBack());
    wait(store.write(kKey, "signed in again"));
    EXPECT_EQ(resultOf(store.read(kKey)), std::nullopt);
    EXPECT_FALSE(preferencesIn(folder)->contains(kKey));
    // An ASSERT, because the next line indexes the first entry.
    ASSERT_EQ(debug.lines().size(), 1u);
    // rfind with position 0 matches only at the start, so this tests the prefix; the reason in the
    // brackets comes from the system and is left open.
    EXPECT_EQ(debug.lines()[0].rfind("velka: the keychain is not available here (", 0), 0u) << debug.lines()[0];
}

bool onPath(const char* program) {
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (::access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
    return false;
}

TEST(Keychain, RoundTripsThroughGnomeKeyringOnASessionBusOfItsOwn) {
    if (!onPath("dbus-run-session") || !onPath("gnome-keyring-daemon"))
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed, so the real keychain cannot be tried";
    TempFolder folder;
    // The keyring daemon, started unlocked with an empty password (an empty line), creates the
    // login keyring in the child's own home and serves the child's bus.
    const std::string runtime = folder / "runtime";
    std::filesystem::create_directories(runtime);
    // The XDG rules ask for a runtime folder that only its owner can enter, mode 0700.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The argument after the script becomes $0, here this test's own binary. The && starts the
    // test only if the daemon came up, and exec puts it in the shell's place, so its exit code is
    // the one handed back.
    const std::string script =
        "echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" "
        "--gtest_filter=KeychainChild.RoundTripsAValue";
    auto result = testing::runChild(
        "/usr/bin/dbus-run-session", {"--", "/bin/sh", "-c", script, selfPath()},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", folder / "home"}, {"XDG_RUNTIME_DIR", runtime},
         {"VELKA_KEYCHAIN_CHILD", "1"}, {"TZ", "UTC"}});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The exit code alone is not enough: gtest also exits with 0 when the test was skipped or the
    // filter matched nothing, but then it reports 0 tests passed.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
}

TEST(Keychain, WithoutASecretServiceWritesNothingAndSaysSoOnce) {
    TempFolder folder;
    // The bus address names a socket in the fresh folder that nothing creates, so connecting to
    // the session bus fails whatever the machine itself runs.
    auto result = testing::runChild(selfPath(), {"--gtest_filter=KeychainChild.WithoutASecretServiceKeepsNothing"},
                                    {{"PATH", "/usr/bin:/bin"}, {"HOME", folder / "home"},
                                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus")},
                                     {"VELKA_KEYCHAIN_CHILD", "1"}, {"TZ", "UTC"}});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
}

}  // namespace secure_token_store_test
}  // namespace velka
