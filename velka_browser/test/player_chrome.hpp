#pragma once
// A real Chrome for playing recordings: the run's data folder is a fresh "data" folder of the
// test, and the player's slots hold their defaults before and after each test.

#include "playback/player_services.hpp"
#include "store/board_store.hpp"

#include <optional>
#include "store/data_root.hpp"

#include "real_chrome.hpp"

#include <filesystem>
#include <string>

namespace velka::testing {

class PlayerChrome : public RealChrome {
protected:
    void SetUp() override {
        RealChrome::SetUp();
        if (IsSkipped()) return;
        data = folder / "data";
        std::filesystem::create_directories(data);
        store.emplace(data);
        browser::playerServices() = browser::PlayerServices{};
    }
    void TearDown() override {
        browser::playerServices() = browser::PlayerServices{};
        RealChrome::TearDown();
    }

    std::string data;
    std::optional<Store> store;
};

}  // namespace velka::testing
