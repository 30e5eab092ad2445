// Running steps: the pause before each, the wait for the page to settle, the sign-in check,
// the action, the one retry after a menu closed under it, the social site's pace, the step's
// screenshot and its conditions; and the page probes the rest of the player uses.

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "platform/crypto.hpp"
#include "playback/pace_ledger.hpp"
#include "playback/player_parts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace velka::browser {

namespace asio = boost::asio;
using devtools::PagePtr;
using namespace std::chrono_literals;

namespace {

// These limits are in milliseconds down to kSignInEvery. This one caps a step's pause after its
// random spread is added, so a large recorded delay cannot hold a run for longer than a minute per
// step.
constexpr std::int64_t kLongestPause = 60000;
// The time steady() may spend before it lets the step go ahead anyway; running out is not an error
// there.
constexpr std::int64_t kSteadyBudget = 20000;
constexpr std::int64_t kSinceNavigation = 1200;
constexpr std::int64_t kSignInLimit = 20 * 60 * 1000;
constexpr std::int64_t kSignInEvery = 3000;
// Clear readings needed in a row before a sign-in counts as over. With a 3000 ms sleep before each
// reading, four of them take at least 12 seconds.
constexpr int kClearChecks = 4;
// Counted in UTF-16 units, not bytes; a longer response body is dropped whole rather than cut,
// since cut JSON would not parse.
constexpr std::size_t kBodyLimit = 400000;
constexpr std::size_t kResponsesKept = 60;

// The word must fill a whole path segment: "/login" and "/login?next=1" match, while "/login-help"
// and "/author" do not.
const Regex& signInPath() {
    static const Regex pattern = Regex::constant(
        R"((^|/)(login|signin|sign-in|sign_in|auth|authenticate|sso|account/login)(/|$|\?))", RegexFlags{.ignoreCase = true});
    return pattern;
}

// Same whole-segment rule as signInPath. The separators are optional, so "two-step", "two_step"
// and "twostep" all match. A match alone is not enough for readSignIn, which also wants a button
// or a form on the page.
const Regex& checkpointPath() {
    static const Regex pattern = Regex::constant(
        R"((^|/)(checkpoint|challenge|two[_-]?step|two[_-]?factor|2fa|mfa|otp|verify|verification|device[_-]based)(/|$|\?))",
        RegexFlags{.ignoreCase = true});
    return pattern;
}

// The anchors and the escaped dot let the bare host and its subdomains through, but not a longer
// name that merely ends in the same letters.
const Regex& facebookHost() {
    static const Regex pattern =
        Regex::constant(R"(^(facebook\.com|messenger\.com)$|\.(facebook\.com|messenger\.com)$)", RegexFlags{.ignoreCase = true});
    return pattern;
}

constexpr const char* kPasswordBoxes = R"(input[type="password"])";
constexpr const char* kCodeBoxes = R"(input[autocomplete="one-time-code"], input[name*="code" i])";
constexpr const char* kButtons = R"(button, input[type="submit"])";
constexpr const char* kForms = "form";
constexpr const char* kInputBoxes = "input, textarea";

// Entries must be lower case, because the probe lowers the page's text but not the phrases. The
// apostrophe phrase stands twice since pages write it straight or curly.
const std::vector<std::string>& refusalPhrases() {
    static const std::vector<std::string> phrases{"going too fast",        "can't use this feature", "can’t use this feature",
                                                  "temporarily blocked",   "limit how often",        "misusing this feature",
                                                  "misusing a feature"};
    return phrases;
}

// Added by runStep when the top frame's last navigation falls at or after the moment the step
// began.
constexpr const char* kReloadNote =
    "\n\nThe page reloaded while this step was running, so whatever the step before it opened was closed by that. Leaving "
    "more time after the step before this one is usually what fixes it.";

// The selector is a bare pointer and is first read when the coroutine is awaited, so it must still
// be alive then; the constants above are.
asio::awaitable<std::int64_t> counted(PagePtr page, const char* selector, bool visibleOnly) {
    std::vector<std::string> selectors{selector};
    const Loc loc = Loc::of(page, selectors, visibleOnly);
    co_return co_await count(loc);
}

// The path and query of an address, or the whole address when it does not parse.
std::string pathText(const std::string& address) {
    // The query stays in the text because the path patterns accept "?" as the end of a segment.
    const auto uri = parseUri(address);
    if (!uri || !uri->isAbsolute()) return address;
    return uri->path + (uri->query ? "?" + *uri->query : "");
}

// Empty for an address that does not parse, which no host pattern matches, so facebookPace then
// does nothing.
std::string hostOf(const std::string& address) {
    const auto uri = parseUri(address);
    return uri ? uri->host : "";
}

bool stopping(const RunState& state) { return state.stopped; }

// Turns an exception into two out values because C++ forbids co_await inside a catch handler, and
// the caller has to await the reopening of a menu. Both pointers must outlive the await; they
// point into the caller's frame.
asio::awaitable<void> performOnce(Step step, StatePtr state, bool* failed, std::exception_ptr* failure) {
    try {
        co_await perform(step, state);
    } catch (...) {
        *failed = true;
        *failure = std::current_exception();
    }
}

// Whether the previous step's menu was reopened, so the step may be tried once more.
asio::awaitable<bool> reopened(Step step, std::optional<Step> previous, StatePtr state, std::exception_ptr failure) {
    // Only a click that really ran just before can have opened the menu this step needs.
    if (!previous || previous->isOff() || previous->action != ActionKind::click) co_return false;
    if (step.action != ActionKind::click && step.action != ActionKind::check && step.action != ActionKind::select)
        co_return false;
    // Rethrown just to sort it by type: a stop or a finished sign-in is a signal to the run and
    // must not be answered with another try.
    try {
        std::rethrow_exception(failure);
    } catch (const PlaybackStopped&) {
        co_return false;
    } catch (const SignedIn&) {
        co_return false;
    } catch (...) {
    }
    // A menu that closed shows up as an element that never appeared, hence a timeout. Other
    // failures would only repeat, or might have half done their work.
    if (lowerUnicode(said(failure)).find("timeout") == std::string::npos) co_return false;
    try {
        const Loc opener = co_await locate(*previous, state);
        const Element element = co_await resolve(opener, 2000);
        const auto expanded = co_await attribute(element, "aria-expanded");
        // Only an explicit "false" proves that the opener has a menu and that it is shut. With
        // "true" a click would close the menu, and without the attribute there is no sign of a
        // menu at all.
        if (expanded != std::optional<std::string>("false")) co_return false;
        co_await steady(state);
        co_await callOn(element, "function(){this.click();}");
        // Gives the menu time to draw before the step looks into it again.
        co_await sleepMs(800);
        co_return true;
    } catch (const std::exception&) {
        // Trouble while reopening is not reported; the caller rethrows the step's first failure,
        // which tells the person more.
        co_return false;
    }
}

// The text of a dialog or page saying the social site refuses to go on, or empty.
asio::awaitable<std::string> refusalOnPage(PagePtr page) {
    // Dialogs and alerts with a drawn box are read first. The whole body is read only when the
    // page has no main region, so that a post quoting one of the phrases on an ordinary page is
    // not taken for a refusal. The answer is cut to 300 characters.
    static const std::string probe = R"(function(phrases){
  const says = (text) => { const low = (text || '').toLowerCase(); return phrases.some((p) => low.includes(p)); };
  for (const el of document.querySelectorAll('[role="dialog"],[role="alertdialog"],[role="alert"]')) {
    const box = el.getBoundingClientRect();
    if (!box.width || !box.height) continue;
    const text = el.innerText || '';
    if (says(text)) return text.trim().slice(0, 300);
  }
  if (!document.querySelector('[role="main"]') && document.body) {
    const text = document.body.innerText || '';
    if (says(text)) return text.trim().slice(0, 300);
  }
  return '';
})";
    // A page that cannot be asked counts as not refusing, so a probe that fails does not fail the
    // step.
    try {
        const Json phrases = refusalPhrases();
        const Json arguments = Json::array({phrases});
        const Json answer = co_await page->call(probe, arguments);
        co_return answer.is_string() ? answer.get<std::string>() : "";
    } catch (const std::exception&) {
        co_return "";
    }
}

// Runs after the step's action, so the address tested is the one the step led to. It notes
// navigations in the ledger, then looks for a refusal, and ends the step with StepFailed if there
// is one.
asio::awaitable<void> facebookPace(Step step, StatePtr state) {
    if (!state->touchesFacebook) co_return;
    const std::string address = co_await urlOf(state->page);
    if (!facebookHost().test(hostOf(address))) co_return;
    const PlayerServices& services = state->services;
    const std::string ledger = pace::paceFile(state->board->dataFolder());
    // Only navigations are counted in the ledger. A ledger that cannot be written does not stop
    // the run, hence the empty handler.
    if (step.action == ActionKind::navigate && services.note) {
        try {
            // The recording's id decides the kind of action: an id containing "offer" in any case
            // is noted as an offer, any other as an open.
            const bool offer = lowerUnicode(state->recording.id).find("offer") != std::string::npos;
            services.note(ledger, offer ? PaceAction::offer : PaceAction::open, state->board->clock);
        } catch (const std::exception&) {
        }
    }
    // The page is probed only after these actions; the others return here without the extra call.
    static const std::set<ActionKind> probed{ActionKind::navigate, ActionKind::click, ActionKind::press, ActionKind::type,
                                             ActionKind::extract};
    if (!probed.count(step.action)) co_return;
    const std::string answer = co_await refusalOnPage(state->page);
    if (answer.empty()) co_return;
    // Taken before the throw so that the exception carries the picture; runStep reports a
    // StepFailed with its own screenshot and takes no second one.
    const auto picture = co_await capture(step.id, state);
    const std::string until = services.lockout ? services.lockout(ledger, answer, state->board->clock) : "later";
    // The page's words can span several lines, while the message quotes them inside one sentence.
    // The ledger was given the text with its line breaks.
    std::string oneLine = answer;
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    oneLine = replaceAll(oneLine, "\r", " ");
    throw StepFailed(step,
                     "Facebook said this account is going too fast: \"" + oneLine + "\". Everything on Facebook is paused until " +
                         until + ".",
                     picture);
}

// These three exceptions steer the run and are not failures of the step, so runStep passes them on
// without telling of a failed step or taking a picture.
bool isSignal(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SkipPass&) {
        return true;
    } catch (const SignedIn&) {
        return true;
    } catch (const PlaybackStopped&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The exception is copied into the holder because a reference to it should not be used once the
// handler ends. The pointer returned is valid only as long as the holder.
const StepFailed* asStepFailed(std::exception_ptr failure, std::optional<StepFailed>& holder) {
    try {
        std::rethrow_exception(failure);
    } catch (const StepFailed& stepFailed) {
        holder.emplace(stepFailed);
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

RunStep outcome(const Step& step, std::int64_t index, std::int64_t total, std::optional<std::string> screenshot, bool ok,
                std::optional<std::string> error) {
    return RunStep{.stepId = step.id,
                   .label = step.label,
                   .action = actionName(step.action),
                   .index = index,
                   .total = total,
                   .screenshot = std::move(screenshot),
                   .ok = ok,
                   .error = std::move(error)};
}

// Steps 5 to 10 of a step, once the page is settled and no sign-in stands in the way.
asio::awaitable<void> performed(Step step, StatePtr state, std::int64_t index, std::int64_t total, std::optional<Step> previous) {
    bool failed = false;
    std::exception_ptr failure;
    co_await performOnce(step, state, &failed, &failure);
    if (failed) {
        // At most one retry: if the second perform throws, its exception goes straight up and
        // replaces the first.
        const bool again = co_await reopened(step, previous, state, failure);
        if (!again) std::rethrow_exception(failure);
        co_await perform(step, state);
    }
    // Counts the step once, even when it took two tries, and not at all when it failed.
    ++state->stepsRun;
    // Has to come before the step is told as done: a refusal found here makes the step a failure.
    co_await facebookPace(step, state);
    std::optional<std::string> picture;
    // With screenshots kept for failures only, the picture stays empty here and the failure paths
    // take their own.
    if (state->options.screenshots != Screenshots::failures) picture = co_await capture(step.id, state);
    told(*state, outcome(step, index, total, picture, true, std::nullopt));
    // Conditions are judged against the newest collected row, or no row when none has been
    // collected yet.
    const std::optional<Json> row = state->rows.empty() ? std::nullopt : std::optional<Json>(state->rows.back());
    const auto condition = failedCondition(step.continueIf, state->values, row);
    if (!condition) co_return;
    // Inside a repeat an unmet condition just ends this pass. Outside one there is nothing to skip
    // to, so it becomes a failure.
    if (state->passDepth > 0) throw SkipPass(*condition);
    throw StepFailed(step, "a condition did not hold outside a repeat: " + *condition, std::nullopt);
}

// Looks patiently, since a failing step may be the first sign of a redirect to a login. If the
// wait itself fails with a standard exception the answer is false, and the caller reports the
// step's own failure.
asio::awaitable<bool> signInAfterFailure(StatePtr state) {
    try {
        co_return co_await waitPastSignIn(state, true);
    } catch (const std::exception&) {
        co_return false;
    }
}

}  // namespace

asio::awaitable<void> runSteps(std::vector<Step> steps, StatePtr state) {
    const auto total = static_cast<std::int64_t>(steps.size());
    for (std::int64_t index = 0; index < total; ++index) {
        if (stopping(*state)) throw PlaybackStopped();
        std::optional<Step> previous;
        // Looks back only within this list, so the first step has no predecessor and never gets
        // the reopened-menu retry.
        if (index > 0) previous = steps[index - 1];
        co_await runStep(steps[index], state, index, total, previous);
    }
}

// The order matters: pause, let the page settle, clear any sign-in, then act. A failure is then
// sorted into a signal, a finished StepFailed, a sign-in that appeared late, or a plain error that
// is wrapped with a picture.
asio::awaitable<void> runStep(Step step, StatePtr state, std::int64_t index, std::int64_t total, std::optional<Step> previous) {
    const std::int64_t pause = paceOf(step, state->random);
    co_await pausing(pause, state);
    co_await steady(state);
    const bool passedSignIn = co_await waitPastSignIn(state, false);
    // The step is not run after a sign-in, which may have left the page somewhere else. runSteps
    // does not catch this, so the rest of the list is abandoned too.
    if (passedSignIn) throw SignedIn();
    // Taken after the pause and the waits, so that only a navigation during the action itself
    // brings the reload note.
    const std::int64_t startedAt = nowMs();

    // Held outside the handler because the follow-up below awaits, which a catch block may not do.
    std::exception_ptr failure;
    try {
        co_await performed(step, state, index, total, previous);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (isSignal(failure)) std::rethrow_exception(failure);
    std::optional<StepFailed> holder;
    // Already has its final message and picture, so it is told and rethrown as it is, without the
    // search for a sign-in.
    if (const StepFailed* stepFailed = asStepFailed(failure, holder)) {
        told(*state, outcome(step, index, total, stepFailed->screenshot(), false, stepFailed->message()));
        std::rethrow_exception(failure);
    }
    // Before blaming the step, check whether a login wall took the page away. This can take many
    // seconds, as the patient look gives the wall time to appear.
    const bool signedIn = co_await signInAfterFailure(state);
    if (signedIn) throw SignedIn();
    const auto picture = co_await capture(step.id, state);
    std::string message = said(failure);
    if (state->navigatedAt >= startedAt) message += kReloadNote;
    told(*state, outcome(step, index, total, picture, false, message));
    throw StepFailed(step, message, picture);
}

// The recorded delay plus an even random spread: a delay of 1000 with a variance of 300 gives 700
// to 1300. A delay of 100 with the same variance could reach -200, which the clamp raises to 0.
std::int64_t paceOf(const Step& step, std::mt19937_64& random) {
    std::int64_t ms = step.delayMs;
    if (step.delayVarianceMs && *step.delayVarianceMs >= 1) {
        std::uniform_real_distribution<double> spread(-1.0, 1.0);
        ms += static_cast<std::int64_t>(std::llround(static_cast<double>(*step.delayVarianceMs) * spread(random)));
    }
    return std::clamp<std::int64_t>(ms, 0, kLongestPause);
}

// Sleeps in slices of at most a second, so a stop is noticed soon: 2500 ms becomes 1000, 1000 and
// 500, with a check before each.
asio::awaitable<void> pausing(std::int64_t ms, StatePtr state) {
    std::int64_t left = ms;
    while (left > 0) {
        if (stopping(*state)) throw PlaybackStopped();
        const std::int64_t slice = std::min<std::int64_t>(left, 1000);
        co_await sleepMs(slice);
        left -= slice;
    }
}

// Returns once the document is ready and 1200 ms have passed since the top frame last navigated.
// If it navigated 500 ms ago, it sleeps 700 ms and checks everything again, because another
// navigation may have begun meanwhile.
asio::awaitable<void> steady(StatePtr state) {
    const std::int64_t start = nowMs();
    while (true) {
        const std::int64_t left = kSteadyBudget - (nowMs() - start);
        if (left <= 0) co_return;
        // Gives the page at least a second even when less is left, so the whole wait may run a
        // little over the budget.
        co_await domReady(state->page, std::max<std::int64_t>(left, 1000));
        const std::int64_t since = nowMs() - state->navigatedAt;
        if (since >= kSinceNavigation) co_return;
        const std::int64_t stillLeft = kSteadyBudget - (nowMs() - start);
        if (stillLeft <= 0) co_return;
        co_await sleepMs(std::max<std::int64_t>(0, std::min(kSinceNavigation - since, stillLeft)));
    }
}

// Returns quietly when the time is up, without saying whether the page became ready. An evaluation
// that fails, as one can while documents are being swapped, counts as not ready and is tried again
// after 100 ms.
asio::awaitable<void> domReady(PagePtr page, std::int64_t ms) {
    const std::int64_t start = nowMs();
    while (nowMs() - start < ms) {
        bool ready = false;
        try {
            const Json state = co_await page->evaluate("document.readyState", 5s);
            ready = state.is_string() && state != "loading";
        } catch (const std::exception&) {
        }
        if (ready) co_return;
        co_await sleepMs(100);
    }
}

// Tries the whole load twice and throws only after both rounds failed, quoting the first line of
// the second failure.
asio::awaitable<void> navigateTo(PagePtr page, std::string address) {
    std::exception_ptr last;
    for (int round = 0; round < 2; ++round) {
        last = nullptr;
        try {
            const Json params{{"url", address}};
            const Json answer = co_await page->send("Page.navigate", params, 60s);
            // The browser reports an address it could not open inside an ordinary answer, so this
            // text has to be checked by hand.
            if (const std::string failed = textOr(answer, "errorText"); !failed.empty())
                throw PlayerError("the browser could not open it: " + failed);
            // The new document is committed once Page.navigate answers; its DOMContentLoaded
            // has fired when it no longer says "loading".
            const std::int64_t start = nowMs();
            bool loaded = false;
            while (nowMs() - start < 60000) {
                try {
                    const Json state = co_await page->evaluate("document.readyState", 5s);
                    loaded = state.is_string() && state != "loading";
                } catch (const devtools::DevToolsError&) {
                    // An error from a live page is polled through, as the document may just be
                    // changing; a closed page cannot recover, so the round ends at once.
                    if (page->closed()) throw;
                }
                if (loaded) break;
                co_await sleepMs(100);
            }
            if (!loaded) throw PlayerError("Timeout 60000ms exceeded waiting for the page to load");
            co_return;
        } catch (...) {
            last = std::current_exception();
        }
    }
    throw PlayerError(address + " did not finish loading within 60 seconds, twice. The site may be slow, the browser may not be "
                                "signed in, or the address may no longer work. (" +
                      firstLine(said(last)) + ")");
}

// Empty on failure, which readSignIn takes as nothing to read.
asio::awaitable<std::string> urlOf(PagePtr page) {
    try {
        co_return co_await page->url();
    } catch (const std::exception&) {
        co_return "";
    }
}

std::string siteOf(const std::string& address) {
    const auto uri = parseUri(address);
    if (!uri || uri->host.empty()) return "the site";
    std::string host = uri->host;
    if (startsWith(host, "www.")) host.erase(0, 4);
    return host;
}

// Answers the counts that gave a sign-in page away, or nothing for an ordinary page. The tests run
// from the surest sign to the weakest, and each needs something on the page, not just a telling
// address.
asio::awaitable<std::optional<SignInReading>> readSignIn(PagePtr page) {
    SignInReading reading;
    reading.address = co_await urlOf(page);
    if (reading.address.empty() || reading.address == "about:blank") co_return std::nullopt;
    reading.passwords = co_await counted(page, kPasswordBoxes, true);
    const std::string path = pathText(reading.address);
    reading.codes = co_await counted(page, kCodeBoxes, true);
    // A visible box for a code is enough by itself, whatever the address says.
    if (reading.codes > 0) co_return reading;
    if (checkpointPath().test(path)) {
        const std::int64_t buttons = co_await counted(page, kButtons, true);
        const std::int64_t forms = co_await counted(page, kForms, false);
        // A confirmation page may have no password or code box at all, only something to press;
        // the reading then carries zero for both, which waitPastSignIn words as a confirmation.
        if (buttons + forms > 0) co_return reading;
    }
    if (reading.passwords > 0 && signInPath().test(path)) co_return reading;
    if (reading.passwords == 0) co_return std::nullopt;
    const std::int64_t inputs = co_await counted(page, kInputBoxes, true);
    // Without a telling address, a password box counts only on a small form. A name, a password
    // and a tick box make 3 inputs and are a sign-in; a settings page with 6 is not.
    if (inputs < 5) co_return reading;
    co_return std::nullopt;
}

asio::awaitable<bool> looksLikeSignIn(PagePtr page) {
    const auto reading = co_await readSignIn(page);
    co_return reading.has_value();
}

// Allows up to 8 seconds for the document, then reads every half second for about 8 more, since a
// page's own script may draw the login late. The first reading that finds a wall is returned.
asio::awaitable<std::optional<SignInReading>> signInAppearing(PagePtr page) {
    co_await domReady(page, 8000);
    const std::int64_t start = nowMs();
    while (true) {
        auto reading = co_await readSignIn(page);
        if (reading) co_return reading;
        if (nowMs() - start >= 8000) co_return std::nullopt;
        co_await sleepMs(500);
    }
}

// False means no wall was found; true means one was found and has gone. Giving up, being stopped
// or having nobody to ask leaves by exception.
asio::awaitable<bool> waitPastSignIn(StatePtr state, bool patient) {
    const PagePtr page = state->page;
    std::optional<SignInReading> wall;
    if (patient) wall = co_await signInAppearing(page);
    else wall = co_await readSignIn(page);
    if (!wall) co_return false;
    // The message follows the reading that found the wall: the page may move on meanwhile (a
    // sign-in that completes by itself), and a second look would name another kind of wall.
    const std::string site = siteOf(wall->address);
    const std::int64_t codes = wall->codes;
    const std::int64_t passwords = wall->passwords;
    const std::string message =
        passwords == 0 ? site + " wants this sign-in confirmed — that is me, on this machine, not somebody else. Approve it" +
                             (codes > 0 ? " and type the code in the browser that is open" : "") + " and I will carry on from here."
                       : site + " is asking for a login. Sign in in the browser that is open and I will carry on from here.";
    // Bringing the tab forward is only a help to the person, so a failure here is ignored.
    try {
        co_await page->send("Page.bringToFront", Json::object(), 5s);
    } catch (const std::exception&) {
    }
    const auto picture = co_await capture("sign-in", state);
    // With nobody to sign in, the run fails now instead of waiting out the 20 minutes.
    if (!state->options.ask)
        throw fail(site + " is asking for a login and nobody was watching this run. Sign in once in the board's browser and it "
                          "will stay signed in.");
    // The person is asked without waiting for the answer: the page itself says when the
    // sign-in is over.
    asio::co_spawn(co_await asio::this_coro::executor, state->options.ask(message, picture),
                   [](std::exception_ptr) {});
    const std::int64_t start = nowMs();
    int clear = 0;
    while (true) {
        co_await sleepMs(kSignInEvery);
        if (stopping(*state)) throw PlaybackStopped();
        if (nowMs() - start >= kSignInLimit) throw fail(site + " was still asking for a login after 20 minutes.");
        co_await domReady(page, 8000);
        const bool still = co_await looksLikeSignIn(page);
        // One wall reading starts the count afresh: after clear, clear, wall, four more clear
        // readings are needed. Pages passed through between two stages of a sign-in can look clear
        // for a moment.
        clear = still ? 0 : clear + 1;
        if (clear >= kClearChecks) co_return true;
    }
}

namespace {

// What the page's listener keeps between its events.
struct Watch {
    // Weak because the browser's listener holds this Watch; a strong pointer would keep the run's
    // state alive until the listener is removed.
    std::weak_ptr<RunState> state;
    std::string sessionId;
    std::string mainFrame;  // the page's top frame carries the page's own target id
    std::set<std::string> jsonRequests;  // requests whose body is read once loaded
    // The address of each request in jsonRequests, by request id, kept because the event that ends
    // the loading does not carry it.
    std::map<std::string, std::string> addresses;
};

// Header names are compared without case and parameters are cut off: "Application/JSON;
// charset=utf-8" becomes "application/json". Empty when there is no such header.
std::string contentTypeOf(const Json& headers) {
    if (!headers.is_object()) return "";
    for (const auto& [name, value] : headers.items()) {
        if (lowerUnicode(name) != "content-type" || !value.is_string()) continue;
        std::string type = value.get<std::string>();
        type = type.substr(0, type.find(';'));
        return lowerUnicode(trimJs(type));
    }
    return "";
}

// Fetches one finished response and adds it to the run if it is JSON of acceptable size. Whatever
// does not fit is dropped silently, as a missed response must not disturb the steps.
asio::awaitable<void> keepBody(std::shared_ptr<Watch> watch, std::string requestId, std::string address) {
    auto state = watch->state.lock();
    if (!state) co_return;
    const PagePtr page = state->page;
    // Let go during the network wait, so this reading does not keep an ended run alive; the state
    // is locked again before anything is stored.
    state.reset();
    try {
        const Json params{{"requestId", requestId}};
        const Json answer = co_await page->send("Network.getResponseBody", params, 10s);
        std::string body = textOr(answer, "body");
        // The browser sends a body in base64 when it does not pass it as text, so it is decoded
        // before the checks on its characters.
        if (isTrue(answer, "base64Encoded")) {
            const auto bytes = crypto::base64Decode(body);
            if (!bytes) co_return;
            body = *bytes;
        }
        if (!isValidUtf8(body) || utf16Length(body) > kBodyLimit) co_return;
        auto parsed = tryParseJson(body);
        if (!parsed) co_return;
        state = watch->state.lock();
        if (!state) co_return;
        state->responses.push_back(Response{std::move(*parsed), address});
        // The 61st response pushes out the oldest. The order is that in which the bodies arrived,
        // not that of the requests.
        if (state->responses.size() > kResponsesKept) state->responses.erase(state->responses.begin());
    } catch (const std::exception&) {
    }
}

}  // namespace

// Keeps navigatedAt, documents, navigating and responses up to date from the browser's events. The
// caller must call the returned function to end the listening.
asio::awaitable<std::function<void()>> watchPage(StatePtr state) {
    const PagePtr page = state->page;
    // Both event domains must be switched on, or the browser sends none of the events handled
    // below.
    co_await page->send("Page.enable");
    co_await page->send("Network.enable");
    auto watch = std::make_shared<Watch>();
    watch->state = state;
    watch->sessionId = co_await page->session();
    watch->mainFrame = page->targetId();
    auto executor = co_await asio::this_coro::executor;
    const auto id = page->browser()->listen([watch, executor](const std::string& method, const Json& params,
                                                               const std::string& sessionId) {
        // The listener sits on the browser, not the page, so events of other sessions are turned
        // away here.
        if (sessionId != watch->sessionId) return;
        auto state = watch->state.lock();
        if (!state) return;
        if (method == "Page.frameNavigated") {
            // A frame with a parent is embedded; only a new top document may restart the settling
            // time or count as a reload.
            if (field(valueAt(params, "frame"), "parentId")) return;
            state->navigatedAt = nowMs();
            ++state->documents;
            state->navigating = false;
        } else if (method == "Page.frameRequestedNavigation" || method == "Page.frameStartedNavigating") {
            // Asked for by the page (a link, a form), then begun by the browser; a move within
            // the same document brings no new one.
            if (textOr(params, "frameId") != watch->mainFrame) return;
            // An event without this field is read as concerning the current tab, so it still
            // counts.
            if (textOr(params, "disposition", "currentTab") != "currentTab") return;  // opens another tab
            // The type is lowered first, which lets one search cover both a plain and a history
            // move within the document.
            if (lowerUnicode(textOr(params, "navigationType")).find("samedocument") != std::string::npos) return;
            state->navigating = true;
        } else if (method == "Page.frameStoppedLoading" || method == "Page.downloadWillBegin" ||
                   method == "Page.navigatedWithinDocument") {
            // The navigation ended without a new document: a download, a cancel, a fragment.
            if (textOr(params, "frameId") == watch->mainFrame) state->navigating = false;
        } else if (method == "Network.responseReceived") {
            const std::string type = textOr(params, "type");
            // Only requests made by the page's scripts are kept, not its documents, images or
            // styles.
            if (type != "XHR" && type != "Fetch") return;
            const Json& response = valueAt(params, "response");
            // A search rather than a comparison, so types such as "application/problem+json" pass
            // too.
            if (contentTypeOf(valueAt(response, "headers")).find("json") == std::string::npos) return;
            const std::string requestId = textOr(params, "requestId");
            // Only noted for now: the body can be read for certain once loadingFinished arrives.
            watch->jsonRequests.insert(requestId);
            watch->addresses[requestId] = textOr(response, "url");
        } else if (method == "Network.loadingFinished") {
            const std::string requestId = textOr(params, "requestId");
            // Nothing erased means the request was not noted as JSON, so its body is not fetched.
            if (!watch->jsonRequests.erase(requestId)) return;
            std::string address = watch->addresses[requestId];
            watch->addresses.erase(requestId);
            // The listener is a plain function and cannot await, so the reading runs by itself; it
            // shares the Watch, which therefore lives until it ends.
            asio::co_spawn(executor, keepBody(watch, requestId, address), [](std::exception_ptr) {});
        }
    });
    // Held by the returned function so that unlisten still has its browser, without tying that
    // function to the page or the run's state.
    const devtools::BrowserPtr browser = page->browser();
    co_return [browser, id] { browser->unlisten(id); };
}

}  // namespace velka::browser
