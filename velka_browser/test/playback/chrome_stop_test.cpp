#include "playback/chrome.hpp"

#include "platform/processes.hpp"

#include <gtest/gtest.h>

#include "real_chrome.hpp"
#include "test_paths.hpp"

#include <unistd.h>

#include <filesystem>

namespace velka::browser {
namespace chrome_stop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RealChrome;

const std::string kFake = std::string(VELKA_BROWSER_TEST_DIR) + "/fake_browser.py";

// A browser that ignores "Browser.close" and SIGTERM: the polite close and the gentle
// signal both wait out their time, and the forced signal ends it.
TEST_F(RealChrome, AStubbornBrowserIsStoppedByForceAfterThePoliteAndGentleWaits) {
    environment.set("VELKA_CHROME_BINARY", kFake);
    environment.set("FAKE_BROWSER", "stubborn");
    const auto browser = run(connect());
    ASSERT_TRUE(browser->connected());
    const auto pids = profilePids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(profileLocked());

    const auto started = std::chrono::steady_clock::now();
    run(quit());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 18s);  // 8 s polite, 10 s gentle
    EXPECT_LT(took, 27s);
    EXPECT_FALSE(platform::isProcessAlive(pids.front()));
    EXPECT_FALSE(run(portOpen()));
    EXPECT_FALSE(profileLocked());
}

// A lock held by a live process that is none of the profile's (so no signal reaches it):
// every step waits out its time and the person is told to close Chrome by hand; a restart
// passes that on while the profile stays locked.
TEST_F(RealChrome, ALockThatOutlivesEverySignalEndsInTheSentence) {
    fs::create_directories(profile);
    fs::create_symlink(platform::hostName() + "-" + std::to_string(::getpid()), fs::path(profile) / "SingletonLock");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(restart()), "Chrome is still running. Close it by hand and try again.");
    // 10 s gentle and 5 s forced, tested every 300 ms while a test still fits.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 14s);
    EXPECT_FALSE(run(portOpen()));
}

}  // namespace chrome_stop_test
}  // namespace velka::browser
