#pragma once
// The fake browser of fake_browser.py started as a child of the test on a port of its own.

#include "child_process.hpp"
#include "platform/platform.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace velka::testing {

inline const std::string kFakeBrowser = std::string(VELKA_BROWSER_TEST_DIR) + "/fake_browser.py";

class FakeBrowser {
public:
    // `traits` go to FAKE_BROWSER; `arguments` are Chrome's own.
    explicit FakeBrowser(const std::string& traits = "", std::vector<std::string> arguments = {"--remote-debugging-port=0"}) {
        std::map<std::string, std::string> environment = platform::environment();
        environment["FAKE_BROWSER"] = traits;
        _child = std::make_unique<Child>("/usr/bin/python3", prepend(kFakeBrowser, std::move(arguments)), environment);
        if (!_child->waitForOutput("\n")) throw std::runtime_error("the fake browser did not start: " + _child->soFar().err);
        const std::string out = _child->soFar().out;
        _port = std::stoi(out.substr(out.find(' ') + 1));
    }

    int port() const { return _port; }
    int pid() const { return _child->pid(); }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(_port); }

private:
    static std::vector<std::string> prepend(std::string first, std::vector<std::string> rest) {
        rest.insert(rest.begin(), std::move(first));
        return rest;
    }

    std::unique_ptr<Child> _child;
    int _port = 0;
};

}  // namespace velka::testing
