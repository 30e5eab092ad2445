#pragma once
// Runs a piece of the player against one page of the test site: the page is opened under a
// lease, a run state is made for it with the given neighbours, and the piece's answer is
// handed back.

#include "engine_chrome.hpp"
#include "playback/player_parts.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace velka::testing {

using PlayerPiece = boost::asio::awaitable<Json> (*)(browser::StatePtr state);

inline boost::asio::awaitable<Json> openAndPlay(std::string url, Json values, PlayerPiece piece, browser::PlayerServices services,
                                                browser::TrustedAuthorities* trusted, devtools::PagePtr page,
                                                browser::LeasePtr lease, const browser::BrowserBoard* board) {
    co_await browser::navigateTo(page, url);
    auto state = std::make_shared<browser::RunState>();
    state->page = page;
    state->lease = lease;
    state->values = values;
    state->recording.id = "fixture";
    state->runDir = "";
    state->services = std::move(services);
    state->trusted = trusted;
    state->board = board;
    // Pictures may take many times their usual time on a busy machine.
    state->pictureLimit = std::chrono::minutes(2);
    co_return co_await piece(state);
}

// The piece's answer, or {"failure": its sentence}.
inline boost::asio::awaitable<Json> playOn(std::string url, PlayerPiece piece, Json values = Json::object(),
                                           browser::PlayerServices services = {}, browser::TrustedAuthorities* trusted = nullptr,
                                           const browser::BrowserBoard* board = nullptr) {
    // `trusted` and `board`, when given, outlive the piece; a piece that reads the data folder
    // or the vault needs the board.
    browser::PageWork work = [url, values, piece, services, trusted, board](devtools::PagePtr page, browser::LeasePtr lease) {
        return openAndPlay(url, values, piece, services, trusted, std::move(page), std::move(lease), board);
    };
    co_return co_await browser::withPage(work);
}

}  // namespace velka::testing
