#include "engine_chrome.hpp"

#include "platform/processes.hpp"

#include <gtest/gtest.h>

#include "real_chrome.hpp"
#include "test_paths.hpp"

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace velka::browser {
namespace chrome_stop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RealChrome;

const std::string kFake = std::string(VELKA_BROWSER_TEST_DIR) + "/fake_browser.py";

// Short waits for the ways that are bound to fail, and a long one for the last, which must not.
StopPlan shortWaits(std::vector<StopStep>* tried) {
    return StopPlan{.polite = 300ms,
                    .gentle = 300ms,
                    .forced = 120s,
                    .onStep = [tried](StopStep step) { tried->push_back(step); }};
}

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

    std::vector<StopStep> tried;
    run(quit(shortWaits(&tried)));
    EXPECT_EQ(tried, (std::vector{StopStep::polite, StopStep::gentle, StopStep::forced}));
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
    std::vector<StopStep> tried;
    StopPlan plan = shortWaits(&tried);
    plan.forced = 300ms;
    EXPECT_EQ(failureOf(restart(plan)), "Chrome is still running. Close it by hand and try again.");
    // Nothing answers on the port, so there is nobody to ask politely.
    EXPECT_EQ(tried, (std::vector{StopStep::gentle, StopStep::forced}));
    EXPECT_TRUE(profileLocked());
    EXPECT_FALSE(run(portOpen()));
}

}  // namespace chrome_stop_test
}  // namespace velka::browser
