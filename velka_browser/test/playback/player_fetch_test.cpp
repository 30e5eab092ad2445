// The "fetch" and "html" steps in a headless Chromium on loopback pages: pictures the rows of a
// reading point to saved per row, a cross-origin picture the page may not read fetched
// directly with the page's cookie, the page kept whole or by one block without its scripts, and
// a reading sifted through what the run gives the model review.

#include "playback/fetch.hpp"
#include "store/board_store.hpp"
#include "browser_parts.hpp"
#include "playback/player.hpp"
#include "playback/player_parts.hpp"
#include "playback/sift.hpp"

#include "base/text.hpp"
#include "store/data_root.hpp"
#include "store/json_files.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "loopback_server.hpp"
#include "player_page.hpp"
#include "real_chrome.hpp"
#include "test_authority.hpp"

#include <cstdio>
#include <filesystem>
#include <random>

namespace velka::browser {
namespace player_fetch_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::playOn;
using testing::writeFile;

// What one visit plays: scenes of steps, each on the page opened afresh with its own data,
// values and run folder. Read by the page piece, which cannot capture.
Json& scenes() {
    static Json held;
    return held;
}

Step fetchStep(Json urls, std::optional<bool> optional = std::nullopt) {
    Step step;
    step.id = "f";
    step.action = ActionKind::fetch;
    step.urls = ValueSource::fromJson(urls);
    step.optional = optional;
    return step;
}

Step htmlStep(std::vector<Target> within, std::optional<std::string> into = std::nullopt) {
    Step step;
    step.id = "h";
    step.action = ActionKind::html;
    if (!within.empty()) step.within = std::move(within);
    step.into = std::move(into);
    return step;
}

Target css(std::string selector) { return Target{.kind = TargetKind::css, .value = std::move(selector), .matched = 1}; }

std::string bytesOf(const std::string& path) { return readFileIfAny(path).value_or("(no file at " + path + ")"); }

class FetchingFiles : public testing::RealChrome {
protected:
    void SetUp() override {
        RealChrome::SetUp();
        if (IsSkipped()) return;
        writeFile(folder / "site/pics/1.jpg", "JPEG-ONE");
        writeFile(folder / "site/pics/2.png", "PNG-TWO");
        writeFile(folder / "site/pics/3.jpg", "JPEG-THREE");
        writeFile(folder / "site/pics/notes.txt", "words");
        writeFile(folder / "site/keep.html", kKeepPage);
    }

    // What the scenes' direct fetches trust besides the system's authorities.
    browser::TrustedAuthorities authorities;

    struct Scene {
        std::string page = "/shop/a.html";
        std::vector<Step> steps;
        Json data = Json::object();
        Json values = Json::object();
        std::string cookie;  // set by the page before the steps
    };

    // Each scene's run data after its steps (with "failure" when a step failed) and its run folder.
    std::vector<Json> playAll(const std::vector<Scene>& played) {
        Json list = Json::array();
        int n = 0;
        for (const Scene& scene : played) {
            Json steps = Json::array();
            for (const Step& step : scene.steps) steps.push_back(step.toJson());
            const std::string runDir = folder / ("runs/" + std::to_string(++n));
            fs::create_directories(runDir);
            list.push_back(Json{{"page", origin + scene.page}, {"steps", steps}, {"data", scene.data}, {"values", scene.values},
                                {"cookie", scene.cookie}, {"runDir", runDir}});
        }
        scenes() = list;
        const Json answers = run(playOn(origin + "/shop/a.html", playScenes, Json::object(), {}, &authorities));
        return std::vector<Json>(answers.begin(), answers.end());
    }

    static asio::awaitable<Json> playScenes(StatePtr state) {
        Json answers = Json::array();
        for (const Json& scene : scenes()) {
            co_await navigateTo(state->page, scene["page"].get<std::string>());
            if (!scene["cookie"].get<std::string>().empty())
                co_await state->page->evaluate("document.cookie = " + scene["cookie"].dump() + "; true");
            state->data = scene["data"];
            state->values = scene["values"];
            state->runDir = scene["runDir"];
            state->runFileCount = 0;
            state->passFileCount = 0;
            state->screenshots.clear();
            std::string failure;
            try {
                for (const Json& step : scene["steps"]) co_await perform(Step::fromJson(step), state);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            Json answer{{"data", state->data}, {"runDir", state->runDir}};
            if (!failure.empty()) answer["failure"] = failure;
            answers.push_back(answer);
        }
        co_return answers;
    }

    static constexpr const char* kKeepPage =
        "<!DOCTYPE html><html><head><title>Keep me</title><style>.card{color:red}</style><script>window.headRan=1</script>"
        "</head><body><div id=\"main\"><p>the listing</p><script>var inMain=1</script><span class=\"card\">inner card</span>"
        "</div><div class=\"card\">outer card</div><script>document.body.dataset.live='yes'</script></body></html>";
};

TEST_F(FetchingFiles, EachRowsPicturesAreSavedAndRecordedInDataAndInTheRow) {
    const std::string elsewhere = "http://localhost:" + origin.substr(origin.rfind(':') + 1) + "/pics/1.jpg";
    Scene scene;
    scene.steps = {fetchStep(Json{{"value", "{{photo}}"}})};
    scene.data = Json{{"listing", Json::array({Json{{"title", "one"}, {"photo", origin + "/pics/1.jpg"}},
                                               Json{{"title", "two"}, {"photo", Json::array({"/pics/2.png", "../pics/3.jpg"})}},
                                               Json{{"title", "three"}, {"photo", "/pics/notes.txt"}},
                                               Json{{"title", "four"}, {"photo", elsewhere}}, Json{{"title", "five"}}})}};
    const Json answer = playAll({scene}).front();
    ASSERT_FALSE(answer.contains("failure")) << answer.dump();
    const std::string runDir = answer["runDir"];
    const std::string one = runDir + "/001-f-1.jpg";
    const std::string two = runDir + "/002-f-2.png";
    const std::string three = runDir + "/003-f-3.jpg";
    const Json& data = answer["data"];
    EXPECT_EQ(data["files"], Json::array({one, two, three}));
    const Json& rows = data["listing"];
    EXPECT_EQ(rows[0]["files"], Json::array({one}));
    EXPECT_EQ(rows[1]["files"], Json::array({two, three}));
    for (int i : {2, 3, 4}) EXPECT_FALSE(rows[i].contains("files")) << rows[i].dump();
    EXPECT_EQ(bytesOf(one), "JPEG-ONE");
    EXPECT_EQ(bytesOf(two), "PNG-TWO");
    EXPECT_EQ(bytesOf(three), "JPEG-THREE");
    EXPECT_EQ(data["__refused"],
              Json::array({"f: " + origin + "/pics/notes.txt — came back as text/plain; " + elsewhere + " — not https"}));
}

// Rows made from a fixed seed, each pointing at a few pictures, some of them refused: every
// saved file read back from disk holds what was served, and the paths recorded in data and in
// each row are the ones a plain walk over the rows predicts.
TEST_F(FetchingFiles, ARandomReadingsPicturesReadBackFromDiskAsServed) {
    std::mt19937 random(43);
    const std::vector<std::string> kinds{".jpg", ".png", ".gif"};
    std::vector<std::pair<std::string, std::string>> served;  // path on the site, bytes
    for (int i = 0; i < 8; ++i) {
        std::string bytes(1 + random() % 5000, '\0');
        for (char& c : bytes) c = static_cast<char>(random() % 256);
        const std::string path = "/gallery/p" + std::to_string(i) + kinds[i % kinds.size()];
        writeFile(folder / ("site" + path), bytes);
        served.emplace_back(path, bytes);
    }
    Json rows = Json::array();
    std::vector<std::vector<int>> picked;  // per row: index into served, or -1 for a missing file
    for (int r = 0; r < 12; ++r) {
        std::vector<int> these;
        Json photos = Json::array();
        const int count = static_cast<int>(random() % 4);
        for (int k = 0; k < count; ++k) {
            const int which = static_cast<int>(random() % 10) - 2;  // -2, -1: a missing file
            these.push_back(which < 0 ? -1 : which % 8);
            photos.push_back(which < 0 ? "/gallery/gone" + std::to_string(r) + ".jpg" : served[which % 8].first);
        }
        picked.push_back(these);
        rows.push_back(Json{{"n", r}, {"photo", photos}});
    }
    Scene scene;
    scene.steps = {fetchStep(Json{{"param", "photo"}}, true)};
    scene.data = Json{{"listing", rows}};
    const Json answer = playAll({scene}).front();
    ASSERT_FALSE(answer.contains("failure")) << answer.dump();
    const std::string runDir = answer["runDir"];

    Json allFiles = Json::array();
    std::vector<std::string> refusals;
    int saved = 0;
    for (std::size_t r = 0; r < picked.size(); ++r) {
        Json rowFiles = Json::array();
        for (std::size_t k = 0; k < picked[r].size(); ++k) {
            const std::string address = origin + rows[r]["photo"][k].get<std::string>();
            if (picked[r][k] < 0) {
                refusals.push_back(address + " — 404");
                continue;
            }
            char number[8];
            std::snprintf(number, sizeof number, "%03d", ++saved);
            const std::string& path = served[picked[r][k]].first;
            const std::string file = runDir + "/" + number + "-f-" + std::to_string(saved) + path.substr(path.rfind('.'));
            EXPECT_EQ(bytesOf(file), served[picked[r][k]].second) << file;
            rowFiles.push_back(file);
            allFiles.push_back(file);
        }
        const Json& row = answer["data"]["listing"][r];
        if (rowFiles.empty()) EXPECT_FALSE(row.contains("files")) << row.dump();
        else EXPECT_EQ(row["files"], rowFiles) << "row " << r;
    }
    ASSERT_GT(saved, 5);
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(answer["data"]["files"], allFiles);
    EXPECT_EQ(answer["data"]["__refused"], Json::array({"f: " + joinText(refusals, "; ")}));
    EXPECT_EQ(std::distance(fs::directory_iterator(runDir), fs::directory_iterator()), saved);
}

TEST_F(FetchingFiles, NothingToFetchIsNotedOrFailsTheStep) {
    const Json urls{{"value", "{{photo}}"}};
    Scene emptyReading;
    emptyReading.steps = {fetchStep(urls)};
    emptyReading.data = Json{{"listing", Json::array()}};
    Scene nothingNamed;
    nothingNamed.steps = {fetchStep(urls)};
    Scene nothingOptional;
    nothingOptional.steps = {fetchStep(urls, true)};
    Scene allRefused;
    allRefused.steps = {fetchStep(Json{{"param", "pics"}})};
    allRefused.values = Json{{"pics", Json::array({"/pics/notes.txt", "data:image/png;base64,AAAA"})}};
    Scene allRefusedOptional = allRefused;
    allRefusedOptional.steps = {fetchStep(Json{{"param", "pics"}}, true)};

    const auto answers = playAll({emptyReading, nothingNamed, nothingOptional, allRefused, allRefusedOptional});
    EXPECT_EQ(answers[0]["data"]["__nothing"], Json::array({"f: {{photo}} held nothing on this one"}));
    EXPECT_EQ(answers[1].value("failure", ""),
              "nothing was found under {{photo}}, so there are no files to save. It should name a field the reading above this one "
              "produced.");
    EXPECT_EQ(answers[2]["data"]["__nothing"], Json::array({"f: nothing was found under {{photo}}"}));
    EXPECT_FALSE(answers[2].contains("failure"));
    const std::string refusals =
        "none of the 2 files could be saved: " + origin + "/pics/notes.txt — came back as text/plain; data:image/png;base64,AAAA — not https";
    EXPECT_EQ(answers[3].value("failure", ""), refusals);
    EXPECT_EQ(answers[4]["data"]["__missing"], Json::array({"f: " + refusals}));
    for (const Json& answer : answers) EXPECT_FALSE(answer["data"].contains("files")) << answer.dump();
}

TEST_F(FetchingFiles, KeepsThePageWholeOrOneBlockWithoutScripts) {
    const std::string head = "<head><title>Keep me</title><style>.card{color:red}</style></head>";
    const std::string main = "<div id=\"main\"><p>the listing</p><span class=\"card\">inner card</span></div>";
    struct Case {
        std::vector<Target> within;
        std::string expected;
    };
    const Case cases[] = {
        // One element: the head and that element.
        {{css("#{{block}}")}, "<!DOCTYPE html>\n<html>" + head + "<body>" + main + "</body></html>"},
        // The first selector that pins exactly one element wins; other kinds of target are ignored.
        {{Target{.kind = TargetKind::id, .value = "main", .matched = 1}, css("#nothing"), css("div.card")},
         "<!DOCTYPE html>\n<html>" + head + "<body><div class=\"card\">outer card</div></body></html>"},
        // Two elements: the whole document, still without its scripts.
        {{css(".card")}, "<!DOCTYPE html>\n<html>" + head + "<body data-live=\"yes\">" + main +
                             "<div class=\"card\">outer card</div></body></html>"},
        // No block asked for: the page as it holds it, scripts and all.
        {{},
         "<!DOCTYPE html><html><head><title>Keep me</title><style>.card{color:red}</style><script>window.headRan=1</script>"
         "</head><body data-live=\"yes\"><div id=\"main\"><p>the listing</p><script>var inMain=1</script><span class=\"card\">"
         "inner card</span></div><div class=\"card\">outer card</div><script>document.body.dataset.live='yes'</script></body></html>"},
    };
    std::vector<Scene> played;
    for (const Case& c : cases) {
        Scene scene;
        scene.page = "/keep.html";
        scene.steps = {htmlStep(c.within), htmlStep(c.within, "kept")};
        scene.values = Json{{"block", "main"}};
        played.push_back(scene);
    }
    const auto answers = playAll(played);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Json& answer = answers[i];
        ASSERT_FALSE(answer.contains("failure")) << answer.dump();
        const std::string runDir = answer["runDir"];
        EXPECT_EQ(answer["data"]["pages"], Json::array({runDir + "/001-h-1.html"}));
        EXPECT_EQ(answer["data"]["kept"], Json::array({runDir + "/002-h-1.html"}));
        EXPECT_EQ(bytesOf(runDir + "/001-h-1.html"), cases[i].expected) << "case " << i;
        EXPECT_EQ(bytesOf(runDir + "/002-h-1.html"), cases[i].expected) << "case " << i;
    }
}

// A whole run: a fetch inside each pass of a repeat that collects rows keeps its files and its
// notes in that pass's row, numbering the files of each pass from 1.
class FetchingInARun : public FetchingFiles {
protected:
    void SetUp() override {
        FetchingFiles::SetUp();
        fs::create_directories(folder / "data");
    }

    testing::BoardParts parts{folder / "data"};
    browser::Player player{testing::browserBoardOf(parts), PlayerServices{}, kSlowPictures};
};

TEST_F(FetchingInARun, EachPassKeepsItsFilesAndNotesInItsRow) {
    Step fetch = fetchStep(Json{{"value", "{{item.photo}}"}}, true);
    Step over;
    over.id = "r";
    over.action = ActionKind::repeat;
    over.over = RepeatOver{RepeatOverInput{.param = "items"}};
    over.as = "item";
    over.into = "rows";
    over.steps = std::vector<Step>{fetch};
    Recording recording;
    recording.id = "pics";
    recording.name = "Pictures";
    recording.startUrl = origin + "/shop/a.html";
    recording.steps = {over};
    const Json items = Json::array({Json{{"photo", "/pics/1.jpg"}},
                                    Json{{"photo", Json::array({"data:image/png;base64,AA", "/pics/2.png"})}},
                                    Json{{"photo", "/pics/notes.txt"}}});
    const RunRecord record = run(player.run(recording, Json{{"items", items}}, false, nullptr, player.newRunId()));
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    const Json& rows = record.data["rows"];
    ASSERT_EQ(rows.size(), 3u) << record.data.dump();
    ASSERT_EQ(rows[0]["files"].size(), 1u) << rows[0].dump();
    ASSERT_EQ(rows[1]["files"].size(), 1u) << rows[1].dump();
    const std::string first = rows[0]["files"][0];
    const std::string second = rows[1]["files"][0];
    EXPECT_TRUE(first.ends_with("-f-1.jpg")) << first;
    EXPECT_TRUE(second.ends_with("-f-1.png")) << second;
    EXPECT_EQ(bytesOf(first), "JPEG-ONE");
    EXPECT_EQ(bytesOf(second), "PNG-TWO");
    EXPECT_EQ(rows[1]["__refused"], Json::array({"f: data:image/png;base64,AA — not https"}));
    EXPECT_FALSE(rows[2].contains("files"));
    EXPECT_EQ(rows[2]["__missing"],
              Json::array({"f: none of the 1 files could be saved: " + origin + "/pics/notes.txt — came back as text/plain"}));
    for (const char* key : {"files", "__refused", "__missing"}) EXPECT_FALSE(record.data.contains(key)) << key;
}

// A browser that takes the test server's certificate by its key alone, so what stops the page
// from reading a cross-origin picture is the missing CORS answer, not the certificate.
class CrossOrigin : public FetchingFiles {
protected:
    void SetUp() override {
        FetchingFiles::SetUp();
        writeFile(folder / "chrome-pinned",
                  "#!/bin/sh\nexec " + wrapper + " --ignore-certificate-errors-spki-list=" + authority.serverKeyPin + " \"$@\"\n");
        fs::permissions(folder / "chrome-pinned", fs::perms::owner_all);
        environment.set("VELKA_CHROME_BINARY", folder / "chrome-pinned");
        authorities.add(authority.authorityPem);
    }
    const testing::TestAuthority authority = testing::TestAuthority::make("cross-origin test authority");
};

TEST_F(CrossOrigin, APictureThePageMayNotReadIsFetchedDirectlyWithThePagesCookie) {
    testing::LoopbackTlsServer pictures{io, authority};
    pictures.answer("/closed.jpg", testing::response(200, "Content-Type: image/jpeg\r\n", "CLOSED-TO-PAGES"));
    pictures.answer("/open.jpg", testing::response(200, "Content-Type: image/jpeg\r\nAccess-Control-Allow-Origin: " + origin +
                                                            "\r\nAccess-Control-Allow-Credentials: true\r\n",
                                                   "OPEN-TO-PAGES"));
    Scene scene;
    scene.cookie = "sid=cookie-of-the-page; path=/";
    scene.steps = {fetchStep(Json{{"param", "pics"}})};
    scene.values = Json{{"pics", Json::array({pictures.origin() + "/closed.jpg", pictures.origin() + "/open.jpg"})}};
    const Json answer = playAll({scene}).front();
    ASSERT_FALSE(answer.contains("failure")) << answer.dump();
    const std::string runDir = answer["runDir"];
    EXPECT_EQ(answer["data"]["files"], Json::array({runDir + "/001-f-1.jpg", runDir + "/002-f-2.jpg"}));
    EXPECT_EQ(bytesOf(runDir + "/001-f-1.jpg"), "CLOSED-TO-PAGES");
    EXPECT_EQ(bytesOf(runDir + "/002-f-2.jpg"), "OPEN-TO-PAGES");

    // The closed picture: the page asked (a CORS request) and was refused, then the direct
    // fetch carried the page's cookie and its user agent. The open one: the page alone.
    std::vector<std::string> closed, open;
    for (const std::string& request : pictures.requests()) {
        if (request.rfind("GET /closed.jpg ", 0) == 0) closed.push_back(request);
        if (request.rfind("GET /open.jpg ", 0) == 0) open.push_back(request);
    }
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_NE(closed[0].find("Sec-Fetch-Mode: cors"), std::string::npos) << closed[0];
    EXPECT_EQ(closed[1].find("Sec-Fetch-Mode"), std::string::npos) << closed[1];
    EXPECT_NE(closed[1].find("Cookie: sid=cookie-of-the-page\r\n"), std::string::npos) << closed[1];
    EXPECT_NE(closed[1].find("User-Agent: Mozilla/"), std::string::npos) << closed[1];
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find("Sec-Fetch-Mode: cors"), std::string::npos) << open[0];
}

// The sifting run given to the reading: the page's fetch brings the photograph, the model
// review is the player's slot, and the note lands under "__sifted".
class SiftingThroughThePlayer : public FetchingFiles {
protected:
    // The neighbours the run is given: the model review is the test's.
    PlayerServices services;
    static asio::awaitable<Json> siftOnPage(StatePtr state) {
        Step step;
        step.id = "x";
        step.action = ActionKind::extract;
        step.into = "items";
        step.keep = "computers only";
        const Json reading = Json::array({Json{{"name", "tower"}, {"photo", "/pics/1.jpg"}}, Json{{"name", "monitor"}}});
        std::string failure;
        Json kept;
        try {
            const SiftRun run = co_await siftRunFor(state);
            kept = co_await sifted(step, reading, run);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        co_return Json{{"kept", kept}, {"data", state->data}, {"failure", failure}};
    }
};

TEST_F(SiftingThroughThePlayer, ThePhotographComesThroughThePageAndTheNoteIsKept) {
    std::vector<SiftRow> seen;
    std::string words;
    services.siftRows = [&](std::string asked, std::vector<SiftRow> rows) -> asio::awaitable<std::vector<SiftVerdict>> {
        words = asked;
        seen = rows;
        co_return std::vector<SiftVerdict>{{1, true, ""}, {2, false, "Not A Computer "}};
    };
    const Json answer = run(playOn(origin + "/shop/a.html", siftOnPage, Json::object(), services));
    EXPECT_EQ(answer["failure"], "");
    EXPECT_EQ(answer["kept"], Json::array({Json{{"name", "tower"}, {"photo", "/pics/1.jpg"}}}));
    EXPECT_EQ(answer["data"]["__sifted"], Json::array({"items: kept 1 of 2 — dropped 1 (not a computer)"}));
    EXPECT_EQ(words, "computers only");
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_TRUE(seen[0].image.has_value());
    EXPECT_EQ(seen[0].image->name, "001.jpg");
    EXPECT_EQ(seen[0].image->bytes, "JPEG-ONE");
    EXPECT_FALSE(seen[1].image.has_value());
}

TEST_F(SiftingThroughThePlayer, WithoutAModelReviewTheStepFailsWithASentence) {
    services.siftRows = nullptr;
    const Json answer = run(playOn(origin + "/shop/a.html", siftOnPage, Json::object(), services));
    EXPECT_EQ(answer["failure"], "this machine has no model review to sift rows with, so the keep rule cannot be applied");
    EXPECT_FALSE(answer["data"].contains("__sifted"));
}

}  // namespace player_fetch_test
}  // namespace velka::browser
