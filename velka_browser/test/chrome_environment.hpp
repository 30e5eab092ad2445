#pragma once
// Sets the environment the controlled Chrome reads, for one test, and forgets the Chrome
// state before and after it.

#include "platform/platform.hpp"
#include "playback/chrome.hpp"

#include <map>
#include <optional>
#include <string>

namespace velka::testing {

class ChromeEnvironment {
public:
    // Starts from the real environment without any of the browser's variables.
    ChromeEnvironment() {
        _values = platform::environment();
        for (const char* name : {"VELKA_CHROME_PORT", "VELKA_CDP_URL", "VELKA_CHROME_PROFILE", "VELKA_CHROME_BINARY",
                                 "VELKA_CHROME_HEADLESS", "VELKA_CDP_LIMIT_MS"})
            _values.erase(name);
        apply();
    }
    ~ChromeEnvironment() {
        browser::forgetChromeState();
        platform::replaceEnvironment(nullptr);
    }
    ChromeEnvironment(const ChromeEnvironment&) = delete;
    ChromeEnvironment& operator=(const ChromeEnvironment&) = delete;

    void set(const std::string& name, std::optional<std::string> value) {
        if (value) _values[name] = *value;
        else _values.erase(name);
        apply();
    }

private:
    void apply() {
        browser::forgetChromeState();
        auto values = _values;
        platform::replaceEnvironment([values] { return values; });
    }

    platform::Environment _values;
};

}  // namespace velka::testing
