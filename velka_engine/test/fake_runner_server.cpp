// The engine with a stand-in for the runner of bots' work on this machine, for tests that
// start the engine as a child process. The stand-in logs "[fake runner] running <task id>",
// waits VELKA_FAKE_RUN_MS milliseconds (200 when unset) and answers a finished piece of
// work with one tool call, or a failure with VELKA_FAKE_RUN_ERROR when that is set.
#include "start/engine_main.hpp"

#include "base/log.hpp"
#include "running/orchestra_runner.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

asio::awaitable<velka::TaskResult> fakeRun(std::string taskId, std::string instruction, std::string botId) {
    velka::log("[fake runner] running " + taskId + " for " + botId);
    const std::string ms = variable("VELKA_FAKE_RUN_MS");
    asio::steady_timer pause(co_await asio::this_coro::executor,
                             std::chrono::milliseconds(ms.empty() ? 200 : std::stoll(ms)));
    co_await pause.async_wait(asio::use_awaitable);
    if (const std::string error = variable("VELKA_FAKE_RUN_ERROR"); !error.empty())
        co_return velka::TaskResult::failed(error);
    velka::TaskOutcome outcome;
    outcome.summary = "Done: " + instruction.substr(0, instruction.find('\n'));
    outcome.used = std::vector<velka::ToolUse>{velka::ToolUse{.name = "search", .input = "looked it up", .output = true}};
    co_return velka::TaskResult::succeeded(outcome);
}

}  // namespace

int main(int argc, char** argv) {
    velka::orchestra_runner::seams().runHere = fakeRun;
    return velka::engineMain(std::vector<std::string>(argv + 1, argv + argc));
}
