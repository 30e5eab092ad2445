// A step's screenshot asked of a page that changes documents meanwhile, against the fake
// browser, which never answers a picture asked of the document it replaces and refuses the
// next one, asked between the two documents.

#include "playback/player_parts.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "fake_browser.hpp"
#include "loop_runner.hpp"
#include "temp_folder.hpp"

namespace velka::browser {
namespace player_capture_test {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::string>> pictureOf(std::string address, std::string runDir) {
    auto connection = co_await devtools::Browser::connect(address);
    auto pages = co_await connection->pages();
    auto state = std::make_shared<RunState>();
    state->page = pages.front();
    state->runDir = runDir;
    const auto unwatch = co_await watchPage(state);
    const std::string name = "s1";
    auto path = co_await capture(name, state);
    unwatch();
    EXPECT_EQ(state->documents, 1);
    co_await connection->disconnect();
    co_return path;
}

TEST(StepScreenshots, APictureLostToANewDocumentIsAskedAgainOfTheNewOne) {
    testing::FakeBrowser fake("replacing");
    testing::TempFolder folder;
    asio::io_context io;
    const auto path = testing::runOnLoop(io, pictureOf(fake.address(), folder.str()));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder / "001-s1.png");
    EXPECT_EQ(testing::readFile(*path), "picture of the new page");
}

}  // namespace player_capture_test
}  // namespace velka::browser
