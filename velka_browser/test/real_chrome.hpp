#pragma once
// A controlled Chrome for one test: Debian's Chromium started headless through a wrapper
// that adds what running here needs (as root, with no GPU and no network), a fresh profile,
// a debugging port no other test can take, and a few pages served on 127.0.0.1. Whatever
// runs with the profile is killed when the test ends.

#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "engine_chrome.hpp"
#include "playback/player.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "chrome_environment.hpp"
#include "child_process.hpp"
#include "eventually.hpp"
#include "loop_runner.hpp"
#include "reserved_port.hpp"
#include "temp_folder.hpp"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

namespace velka::testing {

// A script that starts Chromium with the switches this machine needs and the arguments given.
inline std::string writeChromiumWrapper(const std::string& path) {
    writeFile(path,
              "#!/bin/sh\n"
              "exec chromium --no-sandbox --disable-gpu --disable-quic --disable-background-networking "
              "--disable-component-update --disable-sync --disable-dev-shm-usage \"$@\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Kills every process whose command line holds the profile argument, and waits for them.
inline void killProfile(const std::string& profile) {
    const std::string argument = "--user-data-dir=" + profile;
    for (int pid : platform::processesWithArgument(argument)) platform::signalProcessTree(pid, platform::StopSignal::Forced);
    eventually([&] { return platform::processesWithArgument(argument).empty(); });
}

class RealChrome : public ::testing::Test {
protected:
    // Chrome's pictures may take many times their usual time on a busy machine: the tests'
    // players wait this long for one.
    static constexpr std::chrono::milliseconds kSlowPictures = std::chrono::minutes(2);

    void SetUp() override {
        if (!platform::findProgram("chromium", platform::environment()))
            GTEST_SKIP() << "Chromium is not installed here (scripts/install-deps installs Debian's chromium)";
        profile = folder / "profile";
        wrapper = writeChromiumWrapper(folder / "chrome");
        environment.set("VELKA_CHROME_BINARY", wrapper);
        environment.set("VELKA_CHROME_PROFILE", profile);
        environment.set("VELKA_CHROME_PORT", std::to_string(reservedPort()));
        environment.set("VELKA_CHROME_HEADLESS", "1");
        // Chrome's answers and pictures may take many times their usual time on a busy machine:
        // the connection is made with two minutes as its standard limit; a test that checks a
        // limit itself names its own.
        environment.set("VELKA_CDP_LIMIT_MS", "120000");
        // The player copies sign-ins by default; a test never reads the person's own Chrome.
        environment.set("VELKA_PERSONAL_CHROME", folder / "no-personal-chrome");
        writeFile(folder / "site/shop/a.html", "<title>A</title><p>shop a</p>");
        writeFile(folder / "site/shop/b.html", "<title>B</title><p>shop b</p>");
        writeFile(folder / "site/shop/c.html", "<title>C</title><p>shop c</p>");
        writeFile(folder / "site/other.html", "<title>Other</title><p>elsewhere</p>");
        site = std::make_unique<Child>(
            "/usr/bin/python3",
            std::vector<std::string>{"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder / "site"},
            platform::environment());
        ASSERT_TRUE(site->waitForOutput(") ...")) << site->soFar().err;
        const std::string out = site->soFar().out;
        const auto at = out.find(" port ") + 6;
        origin = "http://127.0.0.1:" + out.substr(at, out.find(' ', at) - at);
    }

    void TearDown() override {
        browser::forgetChromeState();
        killProfile(profile);
    }

    template <typename T>
    T run(boost::asio::awaitable<T> work) {
        return runOnLoop(io, std::move(work));
    }
    void run(boost::asio::awaitable<void> work) { runOnLoop(io, std::move(work)); }

    std::string failureOf(boost::asio::awaitable<void> work) {
        try {
            run(std::move(work));
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "(no failure)";
    }

    std::vector<int> profilePids() const { return platform::processesWithArgument("--user-data-dir=" + profile); }

    // The io_context outlives the Chrome state that the environment forgets.
    boost::asio::io_context io;
    TempFolder folder;
    ChromeEnvironment environment;
    std::string profile;
    std::string wrapper;
    std::string origin;
    std::unique_ptr<Child> site;
};

}  // namespace velka::testing
