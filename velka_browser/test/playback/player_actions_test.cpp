// Performing actions in a headless Chromium on small fixture pages: keys as page listeners see
// them, typing and clearing, choosing, ticking, uploading both ways, scrolling for more, and
// the rules on files and passwords that come from outside the recording.

#include "playback/player_parts.hpp"

#include "store/credentials.hpp"
#include "store/data_root.hpp"
#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include "player_page.hpp"
#include "player_chrome.hpp"

#include <filesystem>

namespace velka::browser {
namespace player_actions_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::playOn;
using testing::writeFile;

// Plays recorded steps in a real browser against one small page that logs its key, click and
// select events. A test builds steps with pressStep or onElement and groups them into scenes;
// actAll sends the scenes as JSON through the run's values, and performAll, running with the
// player's state, opens the page anew for each scene and performs its steps. Each answer is either
// the page's window.seen() or a "failure" text, in the order of the scenes, so tests read the
// answers by index.
class Acting : public testing::PlayerChrome {
protected:
    void SetUp() override {
        PlayerChrome::SetUp();
        writeFile(folder / "site/act.html", kPage);
    }
    void TearDown() override {
        // Runs after every test, though only one lends a password, so the vault gets it back even
        // when an assertion ended that test early.
        parts.store.vault().giveBack();
        PlayerChrome::TearDown();
    }

    // One independent attempt: its steps share a page and stop at the first failure, while the
    // next scene starts over.
    struct Scene {
        std::vector<Step> steps;
        // The run's inputs, from which placeholders and named parameters are filled; by default
        // nothing is given.
        Json values = Json::object();
    };

    // Each scene on the page freshly opened, in one visit: the page's window.seen() after the
    // scene's steps, or the first failure.
    std::vector<Json> actAll(const std::vector<Scene>& scenes) {
        // The steps travel as JSON because the run's values are the way into performAll, so each
        // step also has to survive toJson and fromJson unchanged.
        Json list = Json::array();
        for (const auto& scene : scenes) {
            Json steps = Json::array();
            for (const auto& step : scene.steps) steps.push_back(step.toJson());
            list.push_back(Json{{"steps", steps}, {"values", scene.values}});
        }
        // The two names with underscores carry the scenes themselves; performAll replaces them
        // with a scene's own values before any step runs.
        const Json answers = run(playOn(origin + "/act.html", performAll, Json{{"__scenes", list}, {"__page", origin + "/act.html"}},
                                       {}, nullptr, &player.board()));
        return std::vector<Json>(answers.begin(), answers.end());
    }

    // For tests that need a single scene: the steps share one page, and the one answer is returned
    // directly.
    Json act(std::vector<Step> steps, Json values = Json::object()) { return actAll({Scene{std::move(steps), std::move(values)}}).front(); }

    static asio::awaitable<Json> performAll(StatePtr state) {
        // Both are copied out first, because the loop overwrites state->values with each scene's
        // own inputs.
        const Json scenes = state->values["__scenes"];
        const std::string page = state->values["__page"];
        Json answers = Json::array();
        for (const auto& scene : scenes) {
            // Loading the page again empties the log and restores the fields, so no scene sees
            // what an earlier one did.
            co_await navigateTo(state->page, page);
            state->values = scene["values"];
            std::string failure;
            // A failing step skips the rest of its scene only; its message becomes the answer and
            // the following scenes still run.
            try {
                for (const auto& json : scene["steps"]) co_await perform(Step::fromJson(json), state);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            // A failed scene brings back only its message, not the page's state, so tests must not
            // look for a log or field values in it.
            if (!failure.empty()) answers.push_back(Json{{"failure", failure}});
            else answers.push_back(co_await state->page->evaluate("window.seen()"));
        }
        co_return answers;
    }

    // The starting state matters to the tests: #name holds text and #note is empty, #news is
    // ticked and #agree is not, and the Medium label contains a line break and extra spaces.
    // #hidden can only be filled through the chooser that #pick opens. #feed shows 200 of 600
    // pixels, and scrolling within 5 pixels of its end adds another block 300 ms later, up to
    // three blocks. Key-down entries carry the modifiers held; key-up entries carry only the key.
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
};

// Leaves the key text exactly as given, since reading names such as "esc" or "ctrl+k" is what is
// being tested. No target is set.
Step pressStep(std::string key) {
    Step step;
    step.id = "p";
    step.action = ActionKind::press;
    step.key = std::move(key);
    return step;
}

// Gives the step a single target recorded as having matched one element. Tests then set the fields
// their action needs, such as text, files or checked.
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
    // Short names, other spellings and names with a space all end up as the browser's own key
    // names, and an empty key means Enter. A modifier's own key-down already shows it as held,
    // hence "down:Control+ctrl". In the first row Control goes down before Shift and comes up
    // after it.
    const std::vector<Case> cases{
        // With Shift held the page sees the letter's shifted key.
        {"ctrl+shift+k", {"down:Control+ctrl", "down:Shift+ctrl+shift", "down:K+ctrl+shift", "up:K", "up:Shift", "up:Control"}},
        {"Control+Enter", {"down:Control+ctrl", "down:Enter+ctrl", "up:Enter", "up:Control"}},
        {"", {"down:Enter", "up:Enter"}},
        {"esc", {"down:Escape", "up:Escape"}},
        {"return", {"down:Enter", "up:Enter"}},
        {"del", {"down:Delete", "up:Delete"}},
        {"up", {"down:ArrowUp", "up:ArrowUp"}},
        {"Page Down", {"down:PageDown", "up:PageDown"}},
        {"q", {"down:q", "up:q"}},
    };
    std::vector<Scene> scenes;
    for (const auto& c : cases) scenes.push_back(Scene{{pressStep(c.key)}});
    const auto seen = actAll(scenes);
    for (std::size_t at = 0; at < cases.size(); ++at) {
        // Stops here on a failure, because a failed scene has no log for the next line to read.
        ASSERT_FALSE(seen[at].contains("failure")) << cases[at].key << ": " << seen[at].dump();
        EXPECT_EQ(logOf(seen[at]), cases[at].log) << cases[at].key;
    }
}

TEST_F(Acting, KeyNamesThatAreNotKeysFailBeforeAnyKeyGoesDown) {
    struct Case {
        std::string key;
        std::string failure;
    };
    // The message names only the part that is not a key, not the whole combination: "ctrl+hyper+k"
    // complains about "hyper".
    const std::vector<Case> cases{
        {"hyper+k", "there is no key called \"hyper\""},
        {"ctrl+hyper+k", "there is no key called \"hyper\""},
        {"qq", "there is no key called \"qq\""},
        {"shift+Nope", "there is no key called \"Nope\""},
    };
    std::vector<Scene> scenes;
    for (const auto& c : cases) scenes.push_back(Scene{{pressStep(c.key)}});
    const auto seen = actAll(scenes);
    for (std::size_t at = 0; at < cases.size(); ++at) EXPECT_EQ(seen[at]["failure"], cases[at].failure) << cases[at].key;
}

TEST_F(Acting, TypingClearsWithOneBackspaceAndBreaksLinesWithShiftEnter) {
    // This field starts with "old", three letters that must all go with a single Backspace.
    Step name = onElement(ActionKind::type, "#name");
    name.text = ValueSource{.value = "{{who}}"};
    Step note = onElement(ActionKind::type, "#note");
    // Two line breaks in a row give an empty line in between, so Shift+Enter must be pressed twice
    // and the textarea must end up with the same text.
    note.text = ValueSource{.value = "one\n\ntwo"};
    note.lineBreaks = LineBreaks::shiftEnter;
    const Json seen = act({name, note}, Json{{"who", "Ann"}});
    ASSERT_FALSE(seen.contains("failure")) << seen.dump();
    EXPECT_EQ(seen["name"], "Ann");
    EXPECT_EQ(seen["note"], "one\n\ntwo");
    const auto log = logOf(seen);
    EXPECT_EQ(std::count(log.begin(), log.end(), "down:Backspace"), 1);  // the empty textarea got none
    EXPECT_EQ(std::count(log.begin(), log.end(), "down:Enter+shift"), 2);

}

TEST_F(Acting, AValueMissingFromTheRunFailsBeforeThePageIsTouched) {
    Step placeholders = onElement(ActionKind::type, "#empty");
    // Both missing names have to appear in one message, so the person does not find them one run
    // at a time.
    placeholders.text = ValueSource{.value = "{{a}} and {{b.c}}"};
    Step input = onElement(ActionKind::type, "#empty");
    input.text = ValueSource{.param = "city"};
    // The same step runs without "city" and with "city" set to null. Only the absent name is a
    // failure; a null counts as given and is typed as "undefined".
    const auto seen = actAll({Scene{{placeholders}}, Scene{{input}}, Scene{{input}, Json{{"city", nullptr}}}});
    EXPECT_EQ(seen[0]["failure"], "nothing was given for {{a}}, {{b.c}}");
    EXPECT_EQ(seen[1]["failure"], "no value was given for city");
    EXPECT_EQ(seen[2]["empty"], "undefined");
}

// The page is on `origin` (http, 127.0.0.1, the site's port): only an address with that very
// scheme, host and port lets a password be typed, and only a type step takes one.
TEST_F(Acting, APasswordIsTypedOnlyOnTheSchemeHostAndPortItWasRecordedOn) {
    // Only shop.pw is lent, so asking for other.pw below finds nothing in the vault.
    parts.store.vault().lend({{"shop.pw", "hunter2"}});
    // Searches from the end, because the first colon in the origin belongs to "http:".
    const std::string port = origin.substr(origin.rfind(':') + 1);
    // Any other port will do, and nothing has to listen there: the address is only compared with
    // that of the page.
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(std::stoi(port) + 1);
    Step typed = onElement(ActionKind::type, "#empty");
    typed.text = ValueSource{.secret = "shop.pw"};
    typed.url = origin + "/login";
    // Works on a copy, so each scene differs from the accepted step in its recorded address alone.
    const auto recordedOn = [&typed](std::optional<std::string> url) {
        Step step = typed;
        step.url = std::move(url);
        return step;
    };
    Step unknown = typed;
    unknown.text = ValueSource{.secret = "other.pw"};
    Step unchosen = typed;
    unchosen.text = ValueSource{.secret = ""};
    // The address matches the page here and in the navigate step below, so the refusal can only
    // come from the kind of action.
    Step chosen = onElement(ActionKind::select, "#size");
    chosen.text = ValueSource{.secret = "shop.pw"};
    chosen.url = origin + "/login";
    Step opened;
    opened.id = "n";
    opened.action = ActionKind::navigate;
    // A navigate step takes its value from urlTo rather than text, and putting a password into an
    // address must be refused as well.
    opened.urlTo = ValueSource{.secret = "shop.pw"};
    opened.url = origin + "/login";
    // The checks below go by position, 0 to 9, so a new scene belongs at the end or the indexes
    // must move with it.
    const auto seen = actAll({Scene{{typed}}, Scene{{recordedOn(otherPort + "/login")}},
                              Scene{{recordedOn("https://127.0.0.1:" + port + "/login")}},
                              Scene{{recordedOn("http://localhost:" + port + "/login")}}, Scene{{recordedOn(std::nullopt)}},
                              Scene{{recordedOn("/login")}}, Scene{{unknown}}, Scene{{unchosen}}, Scene{{chosen}}, Scene{{opened}}});
    // The step was recorded on /login and the page is /act.html: the path plays no part in the
    // comparison.
    EXPECT_EQ(seen[0]["empty"], "hunter2") << seen[0].dump();
    EXPECT_EQ(seen[1]["failure"], "this step types a password kept for " + otherPort + ", and the page is on " + origin + ", so it was not typed");
    EXPECT_EQ(seen[2]["failure"], "this step types a password kept for https://127.0.0.1:" + port + ", and the page is on " + origin +
                                      ", so it was not typed");
    EXPECT_EQ(seen[3]["failure"], "this step types a password kept for http://localhost:" + port + ", and the page is on " + origin +
                                      ", so it was not typed");
    const std::string noAddress = "this step types the password kept under shop.pw, but it holds no address of the site it was "
                                  "recorded on, so it was not typed; record the step again";
    EXPECT_EQ(seen[4]["failure"], noAddress);
    // "/login" has no scheme, host or port to compare, so it is treated like a step with no
    // address at all.
    EXPECT_EQ(seen[5]["failure"], noAddress);
    EXPECT_EQ(seen[6]["failure"], "the vault has nothing under other.pw");
    EXPECT_EQ(seen[7]["failure"], "this step types a password and no vault entry has been chosen for it yet");
    const std::string notTyped = "the password kept under shop.pw is only ever typed into the site its step was recorded on, and "
                                 "this step does not type, so it was not used";
    EXPECT_EQ(seen[8]["failure"], notTyped);
    EXPECT_EQ(seen[9]["failure"], notTyped);
}

TEST_F(Acting, SelectingTakesTheValueThenTheNormalisedLabelAndTellsThePage) {
    Step byValue = onElement(ActionKind::select, "#size");
    // "l" is the value of the option labelled Large, so this step succeeds without looking at
    // labels.
    byValue.text = ValueSource{.value = "l"};
    Step byLabel = onElement(ActionKind::select, "#size");
    // In the page this label is spread over two lines with extra spaces; it matches once runs of
    // white space are reduced to single spaces.
    byLabel.text = ValueSource{.value = "Medium size"};
    Step none = onElement(ActionKind::select, "#size");
    none.text = ValueSource{.value = "Huge"};
    Step notSelect = onElement(ActionKind::select, "#name");
    notSelect.text = ValueSource{.value = "x"};
    const auto seen = actAll({Scene{{byValue, byLabel}}, Scene{{none}}, Scene{{notSelect}}});
    EXPECT_EQ(seen[0]["size"], "m") << seen[0].dump();
    // Each choice sends input before change, once each, as a browser does when a person chooses.
    EXPECT_EQ(logOf(seen[0]), (std::vector<std::string>{"input:l", "change:l", "input:m", "change:m"}));
    EXPECT_EQ(seen[1]["failure"], "none of the options is \"Huge\"");
    // Looks for a part of the message only, so other words around it do not matter.
    EXPECT_NE(seen[2]["failure"].get<std::string>().find("this is not a <select>"), std::string::npos);
}

TEST_F(Acting, CheckingClicksOnlyABoxInTheWrongState) {
    Step tick = onElement(ActionKind::check, "#agree");
    tick.checked = true;
    Step keep = onElement(ActionKind::check, "#news");
    keep.checked = true;
    // Leaves checked unset, which asks for the box to be empty.
    Step untick = onElement(ActionKind::check, "#news");
    // Three steps but two clicks: #agree goes from off to on, #news is already on and is left
    // alone, then #news goes from on to off.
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
    // The target is a button, not a file input, so the file has to be handed to the chooser that
    // its click opens.
    Step chooser = onElement(ActionKind::upload, "#pick");
    // Spaces around the path and the blank lines after it must not count as part of a name or as
    // further files.
    chooser.files = ValueSource{.value = "  " + data + "/files/b.txt  \n\n"};
    // The first scene gives the files as a list, the second as text with one path per line; both
    // must end with the same two files in #direct.
    const auto seen = actAll({Scene{{direct, chooser}, Json{{"files", Json::array({data + "/files/a.txt", data + "/files/b.txt"})}}},
                              // Two paths on separate lines of a text input do the same.
                              Scene{{direct}, Json{{"files", data + "/files/a.txt\n " + data + "/files/b.txt "}}}});
    ASSERT_FALSE(seen[0].contains("failure")) << seen[0].dump();
    EXPECT_EQ(seen[0]["direct"], Json::array({"a.txt", "b.txt"}));
    EXPECT_EQ(seen[0]["hidden"], Json::array({"b.txt"}));
    EXPECT_EQ(seen[1]["direct"], Json::array({"a.txt", "b.txt"}));
}

TEST_F(Acting, FilesNamedByTheRunsInputsMustLieInsideTheDataFolder) {
    writeFile(folder / "private/secret.txt", "not for websites");
    writeFile(data + "/files/a.txt", "a");
    // The link's own path is inside the data folder, so only following it shows that the file is
    // elsewhere.
    fs::create_symlink(folder / "private/secret.txt", data + "/files/link.txt");
    Step direct = onElement(ActionKind::upload, "#direct");
    direct.files = ValueSource{.param = "files"};
    struct Case {
        Json files;
        std::string failure;
    };
    // The first three rows reach the same private file directly, through a link and through "..",
    // and the message repeats the path as it was given. A missing file inside the folder gets its
    // own message, as does an empty input.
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
    std::vector<Scene> scenes;
    for (const auto& c : cases) scenes.push_back(Scene{{direct}, Json{{"files", c.files}}});
    // A placeholder filled from the inputs is held to the same rule.
    Step filled = onElement(ActionKind::upload, "#direct");
    // The path is now part of the step's value, but its text still comes from the run's inputs.
    filled.files = ValueSource{.value = "{{where}}"};
    scenes.push_back(Scene{{filled}, Json{{"where", folder / "private/secret.txt"}}});
    // A path the person wrote into the recording stays as it is.
    Step written = onElement(ActionKind::upload, "#direct");
    // The same private file, this time written out in the step with no placeholder; here the
    // upload goes through.
    written.files = ValueSource{.value = folder / "private/secret.txt"};
    scenes.push_back(Scene{{written}});
    // An optional upload with nothing given is done; with a missing file it still fails.
    Step optional = direct;
    // Optional excuses having nothing to upload, not a path that was given and cannot be found.
    optional.optional = true;
    scenes.push_back(Scene{{optional}, Json{{"files", ""}}});
    scenes.push_back(Scene{{optional}, Json{{"files", data + "/nope"}}});
    const auto seen = actAll(scenes);
    for (std::size_t at = 0; at < cases.size(); ++at) EXPECT_EQ(seen[at]["failure"], cases[at].failure) << cases[at].files.dump();
    // The four scenes added after the table follow from here: filled, written, optional with
    // nothing, optional with a missing file.
    const std::size_t more = cases.size();
    EXPECT_EQ(seen[more]["failure"], cases[0].failure);
    EXPECT_EQ(seen[more + 1]["direct"], Json::array({"secret.txt"}));
    EXPECT_FALSE(seen[more + 2].contains("failure"));
    EXPECT_EQ(seen[more + 3]["failure"], "there is no file at " + data + "/nope");
}

TEST_F(Acting, ScrollingABoxWaitsForMoreToLoad) {
    Step scroll = onElement(ActionKind::scroll, "#feed");
    scroll.scroll = ScrollKind::bottom;
    // The page adds more 300 ms after the scroll: seen at once only because the step waited for it.
    const Json seen = act({scroll});
    // Two blocks are the one from the page's source and one that was added; the answer is read
    // right after the step, so without the wait it would be 1.
    EXPECT_EQ(seen["feed"], 2) << seen.dump();
}

TEST_F(Acting, AnOptionalClickOnSomethingThatNeverShowsGivesUpQuietly) {
    Step click = onElement(ActionKind::click, "#ghost");
    click.optional = true;
    // The time to open the page is included too, which can only lengthen the measurement, so the
    // lower bound below still holds.
    const auto started = std::chrono::steady_clock::now();
    const Json seen = act({click});
    EXPECT_FALSE(seen.contains("failure")) << seen.dump();
    // The two waits make 7.5 seconds; asking for 7 leaves some room for timers. No upper limit is
    // checked.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(7000));  // the picker's 5 s and 2.5 s
}

TEST_F(Acting, WaitingForAnElementNamesWhatItWaitedFor) {
    Step quick = onElement(ActionKind::waitFor, "#ghost");
    // Replaces the usual waiting time, which keeps the test short, and the same number has to come
    // back in the message.
    quick.ms = 100;
    EXPECT_EQ(act({quick})["failure"], "Timeout 100ms exceeded waiting for #ghost to be visible");
}

}  // namespace player_actions_test
}  // namespace velka::browser
