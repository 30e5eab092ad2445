// Performing actions in a headless Chromium on small fixture pages: keys as page listeners see
// them, typing and clearing, choosing, ticking, uploading both ways, scrolling for more, and
// the rules on files and passwords that come from outside the recording.

#include "playback/player_parts.hpp"

#include "store/credentials.hpp"
#include "store/data_root.hpp"

#include <gtest/gtest.h>

#include "player_page.hpp"
#include "real_chrome.hpp"

#include <filesystem>

namespace velka::browser {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::playOn;
using testing::writeFile;

class Acting : public testing::RealChrome {
protected:
    void SetUp() override {
        RealChrome::SetUp();
        data = folder / "data";
        fs::create_directories(data);
        useDataRoot(data);
        writeFile(folder / "site/act.html", kPage);
    }
    void TearDown() override {
        vault().giveBack();
        RealChrome::TearDown();
    }

    // Performs the steps in values "steps" on the page, then answers the page's window.seen()
    // or the first failure.
    Json act(std::vector<Step> steps, Json values = Json::object()) {
        Json list = Json::array();
        for (const auto& step : steps) list.push_back(step.toJson());
        values["__steps"] = list;
        return run(playOn(origin + "/act.html", performAll, values));
    }

    static asio::awaitable<Json> performAll(StatePtr state) {
        try {
            for (const auto& json : state->values["__steps"]) co_await perform(Step::fromJson(json), state);
        } catch (const std::exception& failure) {
            co_return Json{{"failure", failure.what()}};
        }
        co_return co_await state->page->evaluate("window.seen()");
    }

    static constexpr const char* kPage = R"HTML(<title>Act</title>
<input id="name" value="old"><input id="empty"><textarea id="note"></textarea>
<select id="size"><option value="s">Small</option><option value="m">  Medium
   size </option><option value="l">Large</option></select>
<input type="checkbox" id="agree"><input type="checkbox" id="news" checked>
<input type="file" id="direct" multiple>
<input type="file" id="hidden" style="display:none"><button id="pick" onclick="document.getElementById('hidden').click()">Pick</button>
<div id="feed" style="height:200px;overflow:auto"><div style="height:600px">top</div></div>
<script>
const log = [];
document.addEventListener('keydown', (e) => log.push('down:' + e.key + (e.ctrlKey ? '+ctrl' : '') + (e.shiftKey ? '+shift' : '') + (e.altKey ? '+alt' : '')));
document.addEventListener('keyup', (e) => log.push('up:' + e.key));
for (const id of ['agree', 'news']) document.getElementById(id).addEventListener('click', () => log.push('click:' + id));
document.getElementById('size').addEventListener('input', () => log.push('input:' + document.getElementById('size').value));
document.getElementById('size').addEventListener('change', () => log.push('change:' + document.getElementById('size').value));
const feed = document.getElementById('feed');
feed.addEventListener('scroll', () => { if (feed.scrollTop + feed.clientHeight >= feed.scrollHeight - 5 && feed.children.length < 3) {
  setTimeout(() => { const more = document.createElement('div'); more.style.height = '600px'; more.textContent = 'more'; feed.appendChild(more); }, 300); } });
window.seen = () => ({log, name: document.getElementById('name').value, empty: document.getElementById('empty').value,
  note: document.getElementById('note').value, size: document.getElementById('size').value,
  agree: document.getElementById('agree').checked, news: document.getElementById('news').checked,
  direct: Array.from(document.getElementById('direct').files).map((f) => f.name),
  hidden: Array.from(document.getElementById('hidden').files).map((f) => f.name), feed: feed.children.length});
</script>)HTML";

    std::string data;
};

Step pressStep(std::string key) {
    Step step;
    step.id = "p";
    step.action = ActionKind::press;
    step.key = std::move(key);
    return step;
}

Step onElement(ActionKind action, std::string selector) {
    Step step;
    step.id = "e";
    step.action = action;
    step.targets = std::vector<Target>{Target{.kind = TargetKind::id, .value = std::move(selector), .matched = 1}};
    return step;
}

std::vector<std::string> logOf(const Json& seen) { return textsOf(seen["log"]); }

TEST_F(Acting, KeysReachThePageWithTheirModifiersHeldAndReleasedInReverse) {
    struct Case {
        std::string key;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases{
        {"ctrl+shift+k", {"down:Control+ctrl", "down:Shift+ctrl+shift", "down:k+ctrl+shift", "up:k", "up:Shift", "up:Control"}},
        {"Control+Enter", {"down:Control+ctrl", "down:Enter+ctrl", "up:Enter", "up:Control"}},
        {"", {"down:Enter", "up:Enter"}},
        {"esc", {"down:Escape", "up:Escape"}},
        {"return", {"down:Enter", "up:Enter"}},
        {"del", {"down:Delete", "up:Delete"}},
        {"up", {"down:ArrowUp", "up:ArrowUp"}},
        {"Page Down", {"down:PageDown", "up:PageDown"}},
        {"q", {"down:q", "up:q"}},
    };
    for (const auto& c : cases) {
        const Json seen = act({pressStep(c.key)});
        ASSERT_FALSE(seen.contains("failure")) << c.key << ": " << seen.dump();
        EXPECT_EQ(logOf(seen), c.log) << c.key;
    }
}

TEST_F(Acting, KeyNamesThatAreNotKeysFailBeforeAnyKeyGoesDown) {
    struct Case {
        std::string key;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"hyper+k", "there is no key called \"hyper\""},
        {"ctrl+hyper+k", "there is no key called \"hyper\""},
        {"qq", "there is no key called \"qq\""},
        {"shift+Nope", "there is no key called \"Nope\""},
    };
    for (const auto& c : cases) {
        const Json seen = act({pressStep(c.key)});
        EXPECT_EQ(seen["failure"], c.failure) << c.key;
    }
    // A failing last key still lets the held modifier go.
    const Json after = act({pressStep("shift+Nope"), pressStep("x")});
    EXPECT_EQ(after["failure"], "there is no key called \"Nope\"");
}

TEST_F(Acting, TypingClearsWithOneBackspaceAndBreaksLinesWithShiftEnter) {
    Step name = onElement(ActionKind::type, "#name");
    name.text = ValueSource{.value = "{{who}}"};
    Step note = onElement(ActionKind::type, "#note");
    note.text = ValueSource{.value = "one\n\ntwo"};
    note.lineBreaks = LineBreaks::shiftEnter;
    const Json seen = act({name, note}, Json{{"who", "Ann"}});
    ASSERT_FALSE(seen.contains("failure")) << seen.dump();
    EXPECT_EQ(seen["name"], "Ann");
    EXPECT_EQ(seen["note"], "one\n\ntwo");
    const auto log = logOf(seen);
    EXPECT_EQ(std::count(log.begin(), log.end(), "down:Backspace"), 1);  // the empty textarea got none
    EXPECT_EQ(std::count(log.begin(), log.end(), "down:Enter+shift"), 2);

    // A missing input fails before the page is touched.
    Step missing = onElement(ActionKind::type, "#empty");
    missing.text = ValueSource{.value = "{{a}} and {{b.c}}"};
    EXPECT_EQ(act({missing})["failure"], "nothing was given for {{a}}, {{b.c}}");
    missing.text = ValueSource{.param = "city"};
    EXPECT_EQ(act({missing})["failure"], "no value was given for city");
    missing.text = ValueSource{.param = "city"};
    EXPECT_EQ(act({missing}, Json{{"city", nullptr}})["empty"], "undefined");
}

TEST_F(Acting, APasswordIsTypedOnlyOnTheSiteItWasRecordedOn) {
    vault().lend({{"shop.pw", "hunter2"}});
    Step typed = onElement(ActionKind::type, "#empty");
    typed.text = ValueSource{.secret = "shop.pw"};
    typed.url = "http://www.127.0.0.1:1/login";  // "www." is ignored
    Json seen = act({typed});
    EXPECT_EQ(seen["empty"], "hunter2") << seen.dump();

    typed.url = "https://elsewhere.example/login";
    seen = act({typed});
    EXPECT_EQ(seen["failure"], "this step types a password kept for elsewhere.example, and the page is on 127.0.0.1, so it was not typed");

    typed.text = ValueSource{.secret = "other.pw"};
    EXPECT_EQ(act({typed})["failure"], "the vault has nothing under other.pw");
    typed.text = ValueSource{.secret = ""};
    EXPECT_EQ(act({typed})["failure"], "this step types a password and no vault entry has been chosen for it yet");
}

TEST_F(Acting, SelectingTakesTheValueThenTheNormalisedLabelAndTellsThePage) {
    Step byValue = onElement(ActionKind::select, "#size");
    byValue.text = ValueSource{.value = "l"};
    Step byLabel = onElement(ActionKind::select, "#size");
    byLabel.text = ValueSource{.value = "Medium size"};
    const Json seen = act({byValue, byLabel});
    EXPECT_EQ(seen["size"], "m") << seen.dump();
    EXPECT_EQ(logOf(seen), (std::vector<std::string>{"input:l", "change:l", "input:m", "change:m"}));
    Step none = onElement(ActionKind::select, "#size");
    none.text = ValueSource{.value = "Huge"};
    EXPECT_EQ(act({none})["failure"], "none of the options is \"Huge\"");
    Step notSelect = onElement(ActionKind::select, "#name");
    notSelect.text = ValueSource{.value = "x"};
    EXPECT_NE(act({notSelect})["failure"].get<std::string>().find("this is not a <select>"), std::string::npos);
}

TEST_F(Acting, CheckingClicksOnlyABoxInTheWrongState) {
    Step tick = onElement(ActionKind::check, "#agree");
    tick.checked = true;
    Step keep = onElement(ActionKind::check, "#news");
    keep.checked = true;
    Step untick = onElement(ActionKind::check, "#news");
    const Json seen = act({tick, keep, untick});
    EXPECT_EQ(seen["agree"], true) << seen.dump();
    EXPECT_EQ(seen["news"], false);
    EXPECT_EQ(logOf(seen), (std::vector<std::string>{"click:agree", "click:news"}));
}

TEST_F(Acting, UploadsGoToAFileInputOrThroughTheFileChooser) {
    writeFile(data + "/files/a.txt", "a");
    writeFile(data + "/files/b.txt", "b");
    Step direct = onElement(ActionKind::upload, "#direct");
    direct.files = ValueSource{.param = "files"};
    Step chooser = onElement(ActionKind::upload, "#pick");
    chooser.files = ValueSource{.value = "  " + data + "/files/b.txt  \n\n"};
    const Json seen = act({direct, chooser}, Json{{"files", Json::array({data + "/files/a.txt", data + "/files/b.txt"})}});
    ASSERT_FALSE(seen.contains("failure")) << seen.dump();
    EXPECT_EQ(seen["direct"], Json::array({"a.txt", "b.txt"}));
    EXPECT_EQ(seen["hidden"], Json::array({"b.txt"}));

    // Two paths on separate lines of a text input do the same.
    const Json lines = act({direct}, Json{{"files", data + "/files/a.txt\n " + data + "/files/b.txt "}});
    EXPECT_EQ(lines["direct"], Json::array({"a.txt", "b.txt"}));
}

TEST_F(Acting, FilesNamedByTheRunsInputsMustLieInsideTheDataFolder) {
    writeFile(folder / "private/secret.txt", "not for websites");
    writeFile(data + "/files/a.txt", "a");
    fs::create_symlink(folder / "private/secret.txt", data + "/files/link.txt");
    Step direct = onElement(ActionKind::upload, "#direct");
    direct.files = ValueSource{.param = "files"};
    struct Case {
        Json files;
        std::string failure;
    };
    const std::vector<Case> cases{
        {folder / "private/secret.txt", "the file " + (folder / "private/secret.txt") +
                                            " is outside the board's data folder, and files named by the run's inputs may only "
                                            "come from there"},
        {data + "/files/link.txt", "the file " + data + "/files/link.txt" +
                                       " is outside the board's data folder, and files named by the run's inputs may only come "
                                       "from there"},
        {data + "/files/../../private/secret.txt", "the file " + data + "/files/../../private/secret.txt" +
                                                       " is outside the board's data folder, and files named by the run's "
                                                       "inputs may only come from there"},
        {data + "/files/missing.txt", "there is no file at " + data + "/files/missing.txt"},
        {"", "no files were given to upload"},
    };
    for (const auto& c : cases) EXPECT_EQ(act({direct}, Json{{"files", c.files}})["failure"], c.failure) << c.files.dump();

    // A placeholder filled from the inputs is held to the same rule.
    Step filled = onElement(ActionKind::upload, "#direct");
    filled.files = ValueSource{.value = "{{where}}"};
    EXPECT_NE(act({filled}, Json{{"where", folder / "private/secret.txt"}})["failure"], nullptr);

    // A path the person wrote into the recording stays as it is.
    Step written = onElement(ActionKind::upload, "#direct");
    written.files = ValueSource{.value = folder / "private/secret.txt"};
    EXPECT_EQ(act({written})["direct"], Json::array({"secret.txt"}));

    // An optional upload with nothing given is done; with a missing file it still fails.
    direct.optional = true;
    EXPECT_FALSE(act({direct}, Json{{"files", ""}}).contains("failure"));
    EXPECT_EQ(act({direct}, Json{{"files", data + "/nope"}})["failure"], "there is no file at " + data + "/nope");
}

TEST_F(Acting, ScrollingABoxWaitsForMoreToLoad) {
    Step scroll = onElement(ActionKind::scroll, "#feed");
    scroll.scroll = ScrollKind::bottom;
    const auto started = std::chrono::steady_clock::now();
    const Json seen = act({scroll});
    EXPECT_EQ(seen["feed"], 2) << seen.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4) + std::chrono::seconds(8));
}

TEST_F(Acting, AnOptionalClickOnSomethingThatNeverShowsGivesUpQuietly) {
    Step click = onElement(ActionKind::click, "#ghost");
    click.optional = true;
    const auto started = std::chrono::steady_clock::now();
    const Json seen = act({click});
    EXPECT_FALSE(seen.contains("failure")) << seen.dump();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(7000));  // the picker's 5 s and 2.5 s
    click.optional = false;
    Step quick = click;
    quick.action = ActionKind::waitFor;
    quick.ms = 100;
    EXPECT_EQ(act({quick})["failure"], "Timeout 100ms exceeded waiting for #ghost to be visible");
}

}  // namespace
}  // namespace velka::browser
