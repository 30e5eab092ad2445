/*
 * Checks how the Chrome engine turns environment variables into its port, address, command line,
 * profile folder, executable and lock state, and what its connection calls do when no Chrome
 * answers. Most tests set variables through a ChromeEnvironment and then ask the engine, which is
 * expected to follow each new value, so checks must come after the settings they depend on.
 * Coroutines are run to their end on a local io_context. Temporary folders, small scripts and
 * symlinks take the place of an installed browser.
 */
#include "engine_chrome.hpp"

#include "platform/platform.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "chrome_environment.hpp"
#include "fake_browser.hpp"
#include "loop_runner.hpp"
#include "temp_folder.hpp"
#include "reserved_port.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace velka::browser {
namespace chrome_settings_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

TEST(ControlledChromeSettings, ThePortComesFromTheEnvironmentOrIs9227) {
    // The whole text must be a port number once spaces are trimmed: "93.5" gives 9227, not 93, and
    // 70000 is refused because ports end at 65535.
    const std::vector<std::pair<optional<string>, int>> cases = {
        {nullopt, 9227}, {"abc", 9227}, {"9300", 9300}, {" 9301 ", 9301}, {"", 9227},
        {"0", 9227},     {"70000", 9227}, {"-1", 9227}, {"93.5", 9227},
    };
    for (const auto& [value, port] : cases) EXPECT_EQ(chromePortFrom(value), port) << value.value_or("(absent)");

    testing::ChromeEnvironment environment;
    environment.set("VELKA_CHROME_PORT", "9300");
    EXPECT_EQ(chromePort(), 9300);
    // The port flag is expected to come first in the command line.
    EXPECT_EQ(launchArguments().front(), "--remote-debugging-port=9300");
    EXPECT_EQ(cdpUrl(), "http://127.0.0.1:9300");
    EXPECT_EQ(_endpoint(), (Endpoint{"127.0.0.1", 9300}));
}

TEST(ControlledChromeSettings, AnAttachedAddressIsTrimmedAndWithoutAPortMeans9222) {
    struct Case {
        optional<string> value;
        optional<string> attached;
        Endpoint endpoint;
    };
    // A blank value counts as unset. A host without a port gets 9222, while the engine's own
    // Chrome uses 9227.
    const std::vector<Case> cases = {
        {nullopt, nullopt, {"127.0.0.1", 9227}},
        {"   ", nullopt, {"127.0.0.1", 9227}},
        {" http://10.1.2.3 ", "http://10.1.2.3", {"10.1.2.3", 9222}},
        {"http://chrome.local:9333/", "http://chrome.local:9333/", {"chrome.local", 9333}},
        // Not an address with a host: the local port is probed.
        {"just words", "just words", {"127.0.0.1", 9227}},
    };
    testing::ChromeEnvironment environment;
    for (const auto& c : cases) {
        environment.set("VELKA_CDP_URL", c.value);
        EXPECT_EQ(attachedUrl(), c.attached) << c.value.value_or("(absent)");
        EXPECT_EQ(_endpoint(), c.endpoint) << c.value.value_or("(absent)");
        EXPECT_EQ(cdpUrl(), c.attached.value_or("http://127.0.0.1:9227"));
    }
}

TEST(ControlledChromeSettings, HeadlessIsOnUnlessEmptyZeroOrFalse) {
    // Only the listed off values count, in either case, so even "no" turns headless on.
    const std::vector<std::pair<optional<string>, bool>> cases = {
        {nullopt, false}, {"", false}, {"0", false}, {"false", false}, {"FALSE", false}, {"False", false},
        {"1", true},      {"yes", true}, {"true", true}, {"no", true},
    };
    testing::ChromeEnvironment environment;
    for (const auto& [value, on] : cases) {
        environment.set("VELKA_CHROME_HEADLESS", value);
        EXPECT_EQ(headless(), on) << value.value_or("(absent)");
    }
}

TEST(ControlledChromeSettings, TheCommandLineIsInItsOrder) {
    testing::ChromeEnvironment environment;
    // The space has to stay inside a single argument, with no quotes added.
    environment.set("VELKA_CHROME_PROFILE", "/data/p q");
    environment.set("VELKA_CHROME_PORT", "9400");
    const std::vector<string> shown = {"--remote-debugging-port=9400", "--user-data-dir=/data/p q",
                                       "--no-first-run", "--no-default-browser-check",
                                       "--disable-session-crashed-bubble", "--start-maximized", "about:blank"};
    EXPECT_EQ(launchArguments(), shown);
    environment.set("VELKA_CHROME_HEADLESS", "1");
    auto headlessShown = shown;
    // end() - 1 points at "about:blank", so the headless flag goes after "--start-maximized" and
    // the page address stays last.
    headlessShown.insert(headlessShown.end() - 1, "--headless=new");
    EXPECT_EQ(launchArguments(), headlessShown);
}

TEST(ControlledChromeSettings, TheProfileFolderFollowsTheEnvironment) {
    struct Case {
        std::map<string, string> values;
        string profile;
    };
    // Rows also set variables of lower rank, to show which one wins. The profile variable is used
    // as it stands; the others are base folders that get a suffix.
    const std::vector<Case> cases = {
        {{{"VELKA_CHROME_PROFILE", "/p"}, {"HOME", "/h"}}, "/p"},
        {{{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/l/velka/Chrome"},
        {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/velka/Chrome"},
        {{{"HOME", "/h"}, {"USERPROFILE", "/u"}}, "/h/.local/share/velka/Chrome"},
        {{{"USERPROFILE", "/u"}}, "/u/.local/share/velka/Chrome"},
    };
    testing::ChromeEnvironment environment;
    for (const auto& c : cases) {
        for (const char* name : {"VELKA_CHROME_PROFILE", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME", "USERPROFILE"}) {
            auto it = c.values.find(name);
            // Names a row leaves out are cleared, or an earlier value would win: the third row
            // would still see LOCALAPPDATA as "/l" and never reach XDG_DATA_HOME.
            environment.set(name, it == c.values.end() ? nullopt : optional<string>(it->second));
        }
        EXPECT_EQ(profileDirectory(), c.profile);
    }
}

ChromeState stateNow() {
    asio::io_context io;
    return testing::runOnLoop(io, state());
}

TEST(ControlledChromeSettings, TheExecutableFallsBackToThePathAndIsMissingWithoutOne) {
    testing::TempFolder folder;
    const string bin = folder / "bin";
    fs::create_directories(bin);
    testing::ChromeEnvironment environment;
    // Only this empty folder is searched, so a browser on the machine's usual PATH cannot be
    // picked up.
    environment.set("PATH", bin);
    environment.set("VELKA_CHROME_PROFILE", folder / "profile");
    environment.set("VELKA_CHROME_PORT", "1");
    environment.set("VELKA_CHROME_BINARY", folder / "no-such-chrome");
    EXPECT_EQ(chromeBinary(), nullopt);
    ChromeState missing = stateNow();
    EXPECT_TRUE(missing.missing);
    EXPECT_FALSE(missing.ready);
    EXPECT_TRUE(missing.fresh);
    // The exact text pins the key order, and that a missing binary is written as null while an
    // unset attached address is left out.
    EXPECT_EQ(missing.toJson().dump(),
              R"({"missing":true,"ready":false,"fresh":true,"binary":null,"profile":")" + folder.str() + R"(/profile"})");

    for (const char* name : {"google-chrome", "chromium"}) {
        testing::writeFile(bin + "/" + name, "#!/bin/sh\n");
        ::chmod((bin + "/" + name).c_str(), 0755);
    }
    // The configured path still does not exist, so PATH decides, and chromium is preferred
    // although google-chrome is there too.
    EXPECT_EQ(chromeBinary(), bin + "/chromium");
    testing::writeFile(folder / "mine", "");
    environment.set("VELKA_CHROME_BINARY", folder / "mine");
    // An existing configured file beats the chromium on PATH, even though it is empty and gets no
    // chmod here.
    EXPECT_EQ(chromeBinary(), folder / "mine");

    testing::writeFile(folder / "profile/Local State", "{}");
    environment.set("PATH", folder / "empty");
    environment.set("VELKA_CHROME_BINARY", nullopt);
    environment.set("VELKA_CDP_URL", "http://127.0.0.1:1");
    ChromeState attached = stateNow();
    // No executable can be found now, yet nothing is missing, because an attached Chrome does not
    // have to be launched.
    EXPECT_FALSE(attached.missing);
    EXPECT_FALSE(attached.fresh);
    EXPECT_EQ(attached.attached, "http://127.0.0.1:1");
    EXPECT_EQ(attached.toJson().dump(), R"({"missing":false,"ready":false,"fresh":false,"binary":null,"profile":")" +
                                            folder.str() + R"(/profile","attached":"http://127.0.0.1:1"})");
}

TEST(ControlledChromeSettings, ALockCountsOnlyForALiveProcessOfThisHost) {
    testing::TempFolder folder;
    const string host = platform::hostName();
    // The child exits at once and is waited for, which leaves a number that no longer names a
    // process. Without the wait it would linger as a zombie and could still look alive.
    pid_t gone = ::fork();
    // _exit skips the exit handlers and buffered output the child copied from the test program.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const string me = std::to_string(::getpid());
    // A held lock reads host, hyphen, process number. Zero needs its own row because kill() takes
    // 0 to mean the caller's own process group, so a plain probe would succeed.
    const std::vector<std::pair<string, bool>> cases = {
        {host + "-" + me, true},
        {"-" + me, false},
        {"other-host-" + me, false},
        {host + "-0", false},
        {host + "-abc", false},
        {host + "-" + std::to_string(gone), false},
        {host, false},
    };
    for (const auto& [target, held] : cases) {
        // create_symlink fails when the name is taken, so the previous link goes first. Removing
        // it on the first pass, when there is none, is no error.
        fs::remove(folder / "SingletonLock");
        fs::create_symlink(target, folder / "SingletonLock");
        EXPECT_EQ(lockHeld(folder.str()), held) << target;
        // The lock's name is part of the question: a held SingletonLock says nothing about
        // OtherLock.
        EXPECT_EQ(lockHeld(folder.str(), "OtherLock"), false) << target;
    }
    fs::remove(folder / "SingletonLock");
    fs::create_symlink(host + "-" + me, folder / "SingletonLock");
    fs::create_symlink(host + "-" + me, folder / "OtherLock");
    EXPECT_TRUE(lockHeld(folder.str(), "OtherLock"));

    testing::ChromeEnvironment environment;
    environment.set("VELKA_CHROME_PROFILE", folder.str());
    EXPECT_TRUE(profileLocked());
    // Somebody else's Chrome: its profile is none of ours.
    environment.set("VELKA_CDP_URL", "http://127.0.0.1:1");
    EXPECT_FALSE(profileLocked());
}

// Gives the failure's text, or a fixed phrase on success, so both outcomes can be compared as
// strings.
string failureOf(asio::awaitable<void> work) {
    asio::io_context io;
    try {
        testing::runOnLoop(io, std::move(work));
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no failure)";
}

// Drops the browser connect() returns, since failureOf takes work without a result.
asio::awaitable<void> connectOnly() { co_await connect(); }

TEST(ControlledChromeSettings, AttachedToAClosedPortNothingIsStarted) {
    testing::TempFolder folder;
    // A Chrome that would leave a mark if it were ever started.
    const string marker = folder / "started";
    testing::writeFile(folder / "chrome", "#!/bin/sh\ntouch " + marker + "\n");
    ::chmod((folder / "chrome").c_str(), 0755);
    const auto port = testing::reservedPort();

    testing::ChromeEnvironment environment;
    // With a runnable program and a profile set, a launch would be possible, so a missing marker
    // shows that attaching prevented it.
    environment.set("VELKA_CHROME_BINARY", folder / "chrome");
    environment.set("VELKA_CHROME_PROFILE", folder / "profile");
    environment.set("VELKA_CDP_URL", "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(failureOf(connectOnly()), "VELKA_CDP_URL names a Chrome somebody else runs, and it is not answering.");
    EXPECT_EQ(failureOf(restart()), "VELKA_CDP_URL names a Chrome somebody else runs, and it is not answering.");
    EXPECT_EQ(failureOf(quit()), "(no failure)");
    EXPECT_FALSE(fs::exists(marker));
}

// Disconnects before returning because connect() reuses a live connection, and a later case could
// then read an earlier case's limit.
asio::awaitable<std::chrono::milliseconds> connectionLimit() {
    const devtools::BrowserPtr browser = co_await connect();
    const std::chrono::milliseconds limit = browser->commandLimit();
    co_await disconnect();
    co_return limit;
}

TEST(ControlledChromeSettings, TheConnectionsStandardCommandLimitComesFromTheEnvironment) {
    testing::FakeBrowser fake;
    testing::ChromeEnvironment environment;
    environment.set("VELKA_CDP_URL", fake.address());
    // The value is in milliseconds, and text that is not a number falls back to the standard
    // limit.
    const std::vector<std::pair<std::optional<string>, std::chrono::milliseconds>> cases{
        {std::nullopt, devtools::kCommandLimit},
        {"120000", std::chrono::milliseconds(120000)},
        {"soon", devtools::kCommandLimit},
        {"400", std::chrono::milliseconds(400)},
    };
    for (const auto& [value, expected] : cases) {
        environment.set("VELKA_CDP_LIMIT_MS", value);
        asio::io_context io;
        EXPECT_EQ(testing::runOnLoop(io, connectionLimit()), expected) << value.value_or("(unset)");
    }
}

TEST(ControlledChromeSettings, WithoutAnExecutableTheLaunchSaysSo) {
    testing::TempFolder folder;
    const auto port = testing::reservedPort();
    testing::ChromeEnvironment environment;
    environment.set("PATH", folder / "empty");
    environment.set("VELKA_CHROME_PROFILE", folder / "profile");
    // Nothing should answer on this port, so connect() has to try a launch and finds no
    // executable.
    environment.set("VELKA_CHROME_PORT", std::to_string(port));
    EXPECT_EQ(failureOf(connectOnly()), "Google Chrome is not installed, or is somewhere unexpected.");
}

}  // namespace chrome_settings_test
}  // namespace velka::browser
