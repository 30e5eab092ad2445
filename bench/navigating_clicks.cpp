// Five clicks that each load a new page (links and form buttons, alternately), each followed
// by a screenshot: played by the player as a recording, next to the same clicks and captures
// made directly over our DevTools client on the same controlled Chrome in the same run. Prints
// the time per click step and the screenshots lost for both, the player's pacing, and the ratio
// of the player's time less its pacing to the direct time (target: at most 1.5, none lost).
//
// The player's time per step is the time between two steps' outcomes: the settling before the
// step (1,200 ms after the last navigation, no step delay), finding the element, the click and
// the picture. The direct time is the click, the wait for the new document and the picture.
//
// usage: bench_navigating_clicks [rounds, default 3]
//
// Needs Debian's chromium; started here headless with a fresh profile and stopped at the end.

#include "base/clock.hpp"
#include "platform/engine_state.hpp"
#include "requests/handlers.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "runners/runners.hpp"
#include "store/board_store.hpp"
#include "devtools/cdp.hpp"
#include "headless_chrome.hpp"
#include "loopback_site.hpp"
#include "platform/platform.hpp"
#include "platform/processes.hpp"
#include "playback/chrome.hpp"
#include "playback/player.hpp"
#include "playback/player_parts.hpp"
#include "store/data_root.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using velka::Json;

using velka::bench::runOn;

namespace {

constexpr int kClicks = 5;
// The settling before each step: 1,200 ms after the last navigation of the page.
constexpr double kPacingMs = 1200;

// Page i (1 to 6): pages 1, 3 and 5 lead on by a link, 2 and 4 by a form's button.
std::string pageText(int i) {
    const std::string next = "/p" + std::to_string(i + 1) + ".html";
    std::string body = "<!DOCTYPE html><title>Page " + std::to_string(i) + "</title><h1>Page " + std::to_string(i) + "</h1>";
    for (int line = 0; line < 20; ++line) body += "<p>Item " + std::to_string(line) + " of page " + std::to_string(i) + "</p>";
    if (i > kClicks) return body;
    if (i % 2 == 1) return body + "<a id=\"next\" href=\"" + next + "\">Next</a>";
    return body + "<form action=\"" + next + "\"><input name=\"q\" value=\"tea\"><button id=\"next\">Send</button></form>";
}

struct Figures {
    std::vector<double> stepMs;
    int lost = 0;
};

// --- the player -------------------------------------------------------------------------

velka::Recording recordingOf(const std::string& origin) {
    velka::Recording out;
    out.id = "walk";
    out.name = "Walk";
    out.startUrl = origin + "/p1.html";
    out.seed = false;
    velka::Step first;
    first.id = "w0";
    first.action = velka::ActionKind::wait;
    first.ms = 0;
    out.steps.push_back(first);
    for (int i = 1; i <= kClicks; ++i) {
        velka::Step click;
        click.id = "c" + std::to_string(i);
        click.action = velka::ActionKind::click;
        click.label = "next";
        click.targets = std::vector<velka::Target>{velka::Target{.kind = velka::TargetKind::css, .value = "#next", .matched = 1}};
        out.steps.push_back(click);
    }
    return out;
}

Figures played(asio::io_context& io, velka::browser::Player& player, const velka::Recording& recording) {
    std::vector<Clock::time_point> at;
    std::vector<bool> pictured;
    velka::browser::RunExtras extras;
    extras.onProgress = [&](const velka::browser::RunStep& step) {
        at.push_back(Clock::now());
        pictured.push_back(step.screenshot.has_value());
    };
    const velka::browser::RunRecord record =
        runOn(io, player.run(recording, Json::object(), true, nullptr, player.newRunId(), extras));
    if (!record.ok || at.size() != kClicks + 1)
        throw std::runtime_error("the player's run failed: " + record.error.value_or("(no reason)"));
    Figures figures;
    for (int i = 1; i <= kClicks; ++i) {
        figures.stepMs.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
        if (!pictured[i]) ++figures.lost;
    }
    return figures;
}

// --- the same clicks directly -----------------------------------------------------------

asio::awaitable<void> pauseMs(int ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> untilLoaded(velka::devtools::PagePtr page) {
    for (int i = 0; i < 1000; ++i) {
        try {
            const std::string question = "document.readyState";
            if (co_await page->evaluate(question) == Json("complete")) co_return;
        } catch (const velka::devtools::DevToolsError&) {
        }
        co_await pauseMs(10);
    }
    throw std::runtime_error("a page did not load within 10 seconds");
}

// The control may sit below the fold: brought into view first, as the player does.
asio::awaitable<void> clickNext(velka::devtools::PagePtr page) {
    const std::string script =
        "(() => { const e = document.querySelector('#next'); e.scrollIntoView({block: 'center'}); const r = "
        "e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()";
    const Json middle = co_await page->evaluate(script);
    const double x = middle.at(0).get<double>();
    const double y = middle.at(1).get<double>();
    const Json moved{{"type", "mouseMoved"}, {"x", x}, {"y", y}};
    co_await page->send("Input.dispatchMouseEvent", moved);
    const Json pressed{{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}};
    co_await page->send("Input.dispatchMouseEvent", pressed);
    const Json released{{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}};
    co_await page->send("Input.dispatchMouseEvent", released);
}

asio::awaitable<Json> clickedDirectly(std::string origin, velka::devtools::PagePtr page) {
    co_await page->send("Page.enable");
    const std::string session = co_await page->session();
    auto documents = std::make_shared<int>(0);
    const auto listener = page->browser()->listen([documents, session](const std::string& method, const Json& params,
                                                                       const std::string& from) {
        if (from == session && method == "Page.frameNavigated" && !velka::field(velka::valueAt(params, "frame"), "parentId"))
            ++*documents;
    });
    Json steps = Json::array();
    int lost = 0;
    co_await velka::browser::navigateTo(page, origin + "/p1.html");
    for (int i = 1; i <= kClicks; ++i) {
        co_await untilLoaded(page);
        const int before = *documents;
        const auto started = Clock::now();
        co_await clickNext(page);
        for (int wait = 0; *documents == before; ++wait) {
            if (wait > 1000) throw std::runtime_error("a click loaded no page within 10 seconds");
            co_await pauseMs(10);
        }
        try {
            const Json params{{"format", "png"}};
            const Json picture = co_await page->send("Page.captureScreenshot", params, std::chrono::seconds(5));
            if (velka::textOr(picture, "data").empty()) ++lost;
        } catch (const velka::devtools::DevToolsError&) {
            ++lost;
        }
        steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    page->browser()->unlisten(listener);
    co_return Json{{"steps", steps}, {"lost", lost}};
}

Figures direct(asio::io_context& io, const std::string& origin) {
    velka::browser::PageWork work = [origin](velka::devtools::PagePtr page, velka::browser::LeasePtr) {
        return clickedDirectly(origin, std::move(page));
    };
    const Json answer = runOn(io, velka::browser::ControlledChrome::ofThisEngine().withPage(work));
    Figures figures;
    for (const auto& ms : answer.at("steps")) figures.stepMs.push_back(ms.get<double>());
    figures.lost = answer.at("lost").get<int>();
    return figures;
}

// --- the run ----------------------------------------------------------------------------

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What the controlled Chrome of a run in `folder` reads: the process's environment with the
// run's wrapper, profile and port, headless.
velka::platform::Environment chromeEnvironment(const fs::path& folder) {
    auto values = velka::platform::processEnvironment();
    values["VELKA_CHROME_BINARY"] = (folder / "chrome").string();
    values["VELKA_CHROME_PROFILE"] = (folder / "profile").string();
    values["VELKA_CHROME_PORT"] = std::to_string(velka::bench::freePort());
    values["VELKA_CHROME_HEADLESS"] = "1";
    values.erase("VELKA_CDP_URL");
    return values;
}

// The controlled Chrome as the player starts it, headless, on a profile of this run, in an
// engine seeing `chromeEnvironment(folder)`.
class Controlled {
public:
    explicit Controlled(const fs::path& folder) : _profile((folder / "profile").string()) {
        const std::string wrapper = (folder / "chrome").string();
        std::ofstream(wrapper) << "#!/bin/sh\nexec chromium --no-sandbox --disable-gpu --disable-quic "
                                  "--disable-background-networking --disable-component-update --disable-sync "
                                  "--disable-dev-shm-usage \"$@\"\n";
        ::chmod(wrapper.c_str(), 0755);
        velka::browser::ControlledChrome::ofThisEngine().forget();
    }
    ~Controlled() {
        velka::browser::ControlledChrome::ofThisEngine().forget();
        for (int pid : velka::platform::processesWithArgument("--user-data-dir=" + _profile))
            velka::platform::signalProcessTree(pid, velka::platform::StopSignal::Forced);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    Controlled(const Controlled&) = delete;
    Controlled& operator=(const Controlled&) = delete;

private:
    std::string _profile;
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::temp_directory_path() / ("velka-bench-clicks-" + std::to_string(::getpid()));
    // The benchmark is one engine, seeing the controlled Chrome's settings.
    const velka::platform::Environment seen = chromeEnvironment(folder);
    velka::EngineState engine(velka::MachineView{.environment = [seen] { return seen; }});
    velka::EngineScope scope(engine);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    int status = 0;
    try {
        fs::create_directories(folder / "data");
        velka::Store store((folder / "data").string());
        // The board the player plays for, as a holding start hands it: its store, hub, clock and runners.
        velka::handlers::Requests requests;
        velka::runners::Runners runners;
        velka::plugin_client::PluginSessions plugins;
        const velka::browser::BrowserBoard board{.store = store, .hub = requests.hub, .clock = velka::systemClock(),
                                                  .runners = {.store = store, .runners = runners, .plugins = plugins},
                                                  .chrome = velka::browser::ControlledChrome::ofThisEngine()};

        asio::io_context io;
        auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
        auto site = std::make_shared<velka::bench::Site>();
        for (int i = 1; i <= kClicks + 1; ++i)
            (*site)["/p" + std::to_string(i) + ".html"] = {"text/html", std::make_shared<const std::string>(pageText(i))};
        asio::co_spawn(io, velka::bench::serveSite(acceptor, site), asio::detached);
        const std::string origin = "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());

        Controlled chrome(folder);
        const velka::Recording recording = recordingOf(origin);
        velka::browser::Player playing{board};
        // Alternate so drift in the machine's load falls on both.
        Figures player;
        Figures straight;
        for (int round = 0; round < rounds; ++round) {
            const Figures p = played(io, playing, recording);
            player.stepMs.insert(player.stepMs.end(), p.stepMs.begin(), p.stepMs.end());
            player.lost += p.lost;
            const Figures d = direct(io, origin);
            straight.stepMs.insert(straight.stepMs.end(), d.stepMs.begin(), d.stepMs.end());
            straight.lost += d.lost;
        }
        const int total = rounds * kClicks;
        const double playerMs = median(player.stepMs);
        const double directMs = median(straight.stepMs);
        std::printf("%d clicks that load a new page, each with a screenshot, %d rounds (median per step)\n", kClicks, rounds);
        std::printf("  player:                      %8.0f ms  (slowest %6.0f ms)  screenshots lost %d of %d\n", playerMs,
                    *std::max_element(player.stepMs.begin(), player.stepMs.end()), player.lost, total);
        std::printf("  direct over DevTools:        %8.0f ms  (slowest %6.0f ms)  screenshots lost %d of %d\n", directMs,
                    *std::max_element(straight.stepMs.begin(), straight.stepMs.end()), straight.lost, total);
        std::printf("  player's pacing:             %8.0f ms  (settling after a navigation; no step delay)\n", kPacingMs);
        std::printf("  ratio ((player - pacing) / direct): %5.2f  (target at most 1.5, none lost)\n",
                    (playerMs - kPacingMs) / directMs);
        acceptor->close();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
