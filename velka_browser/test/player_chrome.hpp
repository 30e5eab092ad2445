#pragma once
// A real Chrome for playing recordings: the run's data folder is a fresh "data" folder of the
// test, and each test has a player of its own with the real neighbours.

#include "playback/player.hpp"
#include "browser_parts.hpp"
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
        std::filesystem::create_directories(data);
    }

    std::string data = folder / "data";
    // The board of the run's data folder, which the player plays the recordings of.
    BoardParts parts{data};
    browser::Player player{browserBoardOf(parts), browser::PlayerServices{}, kSlowPictures};
};

}  // namespace velka::testing
