#pragma once
// An engine, for one test, seeing the environment the controlled Chrome reads, and a clock the
// test may fix; the Chrome state is forgotten whenever that environment changes and when the
// test ends. What the test makes after it lives in that engine, so it must go before it.

#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "engine_chrome.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velka::testing {

class ChromeEnvironment {
public:
    // Its engine starts with no Chrome state.
    ChromeEnvironment() = default;
    ~ChromeEnvironment() { browser::forgetChromeState(); }
    ChromeEnvironment(const ChromeEnvironment&) = delete;
    ChromeEnvironment& operator=(const ChromeEnvironment&) = delete;

    // The engine reads `clock` until the answer goes (see FollowingClock).
    [[nodiscard]] FollowingClock::Reading readClock(const Clock& clock) { return _clock.read(clock); }

    void set(const std::string& name, std::optional<std::string> value) {
        browser::forgetChromeState();
        std::lock_guard lock(_mutex);
        if (value) _values[name] = *value;
        else _values.erase(name);
    }

private:
    // The environment of the engine it is made in, without any of the browser's variables.
    static platform::Environment withoutBrowserVariables() {
        platform::Environment values = platform::environment();
        for (const char* name : {"VELKA_CHROME_PORT", "VELKA_CDP_URL", "VELKA_CHROME_PROFILE", "VELKA_CHROME_BINARY",
                                 "VELKA_CHROME_HEADLESS", "VELKA_CDP_LIMIT_MS"})
            values.erase(name);
        return values;
    }

    platform::Environment values() {
        std::lock_guard lock(_mutex);
        return _values;
    }

    // The engine's threads (the store's writer) read the environment while the test sets it.
    std::mutex _mutex;
    platform::Environment _values = withoutBrowserVariables();
    FollowingClock _clock;
    FreshEngine _engine{MachineView{.environment = [this] { return values(); }, .clock = &_clock}};
};

}  // namespace velka::testing
