// A sign-in copied end to end: a cookie a loopback page sets in one headless Chromium
// profile is sent back to that page by the controlled Chromium after the copy.

#include "playback/seed.hpp"
#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include "real_chrome.hpp"

#include <functional>

namespace velka::browser {
namespace seed_chromium_test {

using testing::writeFile;

// Sets a lasting cookie on "/set" and shows the cookies it was sent on "/echo".
const char* const kCookieSite = R"(import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ('cookies:' + (self.headers.get('Cookie') or '-')).encode()
        self.send_response(200)
        if self.path == '/set':
            self.send_header('Set-Cookie', 'sid=signed-in-42; Max-Age=86400; Path=/')
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print('port', server.server_address[1], flush=True)
server.serve_forever()
)";

// The waits are many times what a busy machine needs, so only a page that never comes fails.
constexpr std::chrono::seconds kPageLimit{120};

boost::asio::awaitable<Json> visit(std::string url, devtools::PagePtr page, LeasePtr) {
    co_await page->navigate(url, kPageLimit);
    std::string script = "document.body.innerText";
    Json text = co_await page->evaluate(script, kPageLimit);
    co_return text;
}

class SignInEndToEnd : public testing::RealChrome {};

TEST_F(SignInEndToEnd, ACookieOfThePersonsProfileReachesThePageFromTheControlledChrome) {
    // Both Chromiums keep their cookie key in the basic store, as one user's profiles share it.
    const std::string basic = folder / "chrome-basic";
    writeFile(basic, "#!/bin/sh\nexec \"" + wrapper + "\" --password-store=basic \"$@\"\n");
    ::chmod(basic.c_str(), 0755);
    environment.set("VELKA_CHROME_BINARY", basic);
    testing::Child cookieSite("/usr/bin/python3", {"-u", "-c", kCookieSite}, platform::environment());
    ASSERT_TRUE(cookieSite.waitForOutput("\n")) << cookieSite.soFar().err;
    const std::string out = cookieSite.soFar().out;
    const std::string site = "http://127.0.0.1:" + out.substr(5, out.find('\n') - 5);

    const std::string person = folder / "person";
    environment.set("VELKA_CHROME_PROFILE", person);
    EXPECT_EQ(run(withPage(std::bind_front(visit, site + "/set"))), Json("cookies:-"));
    EXPECT_EQ(run(withPage(std::bind_front(visit, site + "/echo"))), Json("cookies:sid=signed-in-42"));
    // Closed politely, so the cookie is on disk, however long a busy machine takes over it.
    run(quit(StopPlan{.polite = kPageLimit}));
    testing::killProfile(person);

    environment.set("VELKA_CHROME_PROFILE", profile);
    environment.set("VELKA_PERSONAL_CHROME", person);
    EXPECT_EQ(run(withPage(std::bind_front(visit, site + "/echo"))), Json("cookies:-"));
    Seeder seeder(engineChrome());
    const SeedResult copied = run(seeder.seedCookies(SeedRequest{std::nullopt, std::vector<std::string>{"127.0.0.1"}}));
    EXPECT_EQ(copied, (SeedResult{true, 1, {"127.0.0.1"}, std::nullopt})) << copied.error.value_or("");
    EXPECT_TRUE(profilePids().empty()) << "the copy quits the controlled Chrome";
    EXPECT_EQ(run(withPage(std::bind_front(visit, site + "/echo"))), Json("cookies:sid=signed-in-42"));
    testing::killProfile(person);
}

}  // namespace seed_chromium_test
}  // namespace velka::browser
