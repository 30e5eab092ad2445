// Repeats: a step's nested steps once per item of an input list, a number of times, or once
// per element a selector finds; the rows the passes collect, name and save.

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "playback/paths.hpp"
#include "playback/player_parts.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <cmath>
#include <filesystem>

namespace velka::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Upper bound for repeats by count and over elements, even when the step's own limit is higher. A
// repeat over an input list is bounded by the list's length instead.
constexpr std::int64_t kMostPasses = 200;

// The run argument named by `limitParam` as a number: only a finite number above 0 counts, floored.
std::optional<std::int64_t> wanted(const std::optional<std::string>& limitParam, const RunState& state) {
    // No value means that no number was asked for; callers then use their own limit and record no
    // shortfall.
    if (!limitParam || !state.values.is_object() || !state.values.contains(*limitParam)) return std::nullopt;
    const Json& value = state.values.at(*limitParam);
    std::optional<double> number;
    if (value.is_number()) number = value.get<double>();
    else if (value.is_string()) number = decimalFromText(trimJs(value.get<std::string>()));
    if (!number || !std::isfinite(*number) || *number <= 0) return std::nullopt;
    return static_cast<std::int64_t>(std::floor(*number));
}

// This name is the key for the current item in the run's values, and with "_index" added the key
// for the pass's position.
std::string itemName(const Step& step) { return step.as && !step.as->empty() ? *step.as : "item"; }

// The outcome of running a pass's steps: nothing, a skipped pass, or a failure to pass on.
struct PassEnd {
    // At most one of the two is set; with neither, the steps ran to their end.
    std::optional<std::string> skipped;
    std::exception_ptr failure;
};

// Hands the outcome back as a value so that onePass can restore the run's state before anything is
// thrown on. SkipPass has to be caught first, or the general handler would turn a skipped pass
// into a failure.
asio::awaitable<PassEnd> runPassSteps(std::vector<Step> steps, StatePtr state) {
    PassEnd end;
    try {
        co_await runSteps(steps, state);
    } catch (const SkipPass& skip) {
        end.skipped = skip.what();
    } catch (...) {
        end.failure = std::current_exception();
    }
    co_return end;
}

// Lets no exception out: a row that cannot be written is reported under "__unwritten", and the
// repeat goes on. It needs the pass's own row number and name, so onePass calls it before
// restoring the outer ones.
void saveRow(const Step& step, RunState& state, Json& row) {
    try {
        const std::string pattern = resolveValue(step.saveEach, state);
        PathNames names{.recording = state.recording.id, .startedAt = state.startedAt, .row = state.rowNumber};
        if (!state.rowName.empty()) names.id = state.rowName;
        const std::string path = resolveRunPath(state, pattern, state.values, names);
        layout::ensureDirectory(fs::path(path).parent_path().string());
        writeFileAtomic(path, dumpFile(row));
        // Added after the write, so the file itself does not contain the key, and a row has it
        // only when its file was written.
        row["__file"] = path;
    } catch (...) {
        appendTo(state, "__unwritten", said(std::current_exception()));
    }
}

}  // namespace

void note(RunState& state, const std::string& key, const std::string& text) {
    Json list = Json::array();
    // A key that holds something other than a list starts again with a new one.
    if (const Json* held = field(state.data, key); held && held->is_array()) list = *held;
    list.push_back(text);
    state.data[key] = std::move(list);
}

asio::awaitable<void> onePass(Step step, std::vector<Step> steps, StatePtr state, std::int64_t index, bool numbered) {
    const bool collecting = step.into && !step.into->empty();
    // The row has to be on the stack before the steps run, because keep writes to the last row.
    // Nested passes push and pop their own, so the last row is this pass's again once they return.
    if (collecting) state->rows.push_back(Json::object());
    ++state->passDepth;
    const std::int64_t oldFiles = state->passFileCount;
    const std::int64_t oldRow = state->rowNumber;
    const std::string oldName = state->rowName;
    // Only numbered passes get their own file count, row number and name. The others, those of a
    // repeat by count, go on with the values of the pass around them.
    if (numbered) {
        state->passFileCount = 0;
        state->rowNumber = index + 1;
        state->rowName.clear();
        if (step.rowName && !step.rowName->empty()) {
            const std::string item = itemName(step);
            if (state->values.is_object() && state->values.contains(item)) {
                state->rowName = paths::asName(digOrNone(state->values.at(item), *step.rowName));
            }
        }
    }
    const PassEnd end = co_await runPassSteps(steps, state);
    if (end.skipped) {
        // A skipped pass is not a failure. The reason goes into its row and into the run's notes,
        // as "pass 3: ..." for index 2 without a row name, and the next pass follows.
        if (collecting) state->rows.back()["__skipped"] = *end.skipped;
        const std::string who = state->rowName.empty() ? "pass " + std::to_string(index + 1) : state->rowName;
        note(*state, "__skipped", who + ": " + *end.skipped);
    }
    --state->passDepth;
    if (collecting && step.saveEach && !state->options.dryRun) saveRow(step, *state, state->rows.back());
    if (numbered) {
        state->passFileCount = oldFiles;
        state->rowNumber = oldRow;
        state->rowName = oldName;
    }
    if (collecting) {
        // The row is collected after a failure too, so what the pass had read is not lost when the
        // exception goes on below. It leaves the stack before appendTo runs, which therefore sees
        // the state around this pass.
        Json row = std::move(state->rows.back());
        state->rows.pop_back();
        appendTo(*state, *step.into, std::move(row));
    }
    if (end.failure) std::rethrow_exception(end.failure);
}

asio::awaitable<void> repeat(Step step, StatePtr state) {
    const std::vector<Step> steps = liveSteps(step.steps.value_or(std::vector<Step>{}));
    const std::string item = itemName(step);
    if (!step.over) throw fail("this repeat does not say what to repeat over");
    const RepeatOver& over = *step.over;
    const auto want = wanted(over.limitParam(), *state);

    if (const auto* input = std::get_if<RepeatOverInput>(&over.over)) {
        // Works on a copy of the list, so steps that change the parameter do not affect the passes
        // still to come.
        const Json list = state->values.is_object() && state->values.contains(input->param) ? state->values.at(input->param) : Json();
        if (!list.is_array())
            throw fail(input->param +
                       " should be a list, and it is not. Either the caller passed something else, or the step that reads it "
                       "out of a file did not run.");
        const auto length = static_cast<std::int64_t>(list.size());
        const std::int64_t limit = input->limit.value_or(length);
        // The smallest bound wins: 8 asked for, a limit of 5 and a list of 10 give 5 passes. A
        // negative limit gives none.
        const std::int64_t passes = std::max<std::int64_t>(0, std::min({want.value_or(limit), limit, length}));
        if (want && length < *want)
            state->data["__shortfall"] = "asked for " + std::to_string(*want) + ", the list had " + std::to_string(length);
        for (std::int64_t index = 0; index < passes; ++index) {
            // The lease is offered only between passes, when no row is half collected by this
            // repeat.
            if (index > 0 && state->lease) co_await state->lease->handOver();
            // A repeat around this one may use the same item name, so the old value is put back
            // after the pass, or the key removed if there was none.
            const bool had = state->values.contains(item);
            const Json old = had ? state->values.at(item) : Json();
            state->values[item] = list.at(static_cast<std::size_t>(index));
            std::exception_ptr failure;
            try {
                co_await onePass(step, steps, state, index, true);
            } catch (...) {
                // Held back until the item's old value is restored, then thrown on; the remaining
                // passes do not run.
                failure = std::current_exception();
            }
            if (had) state->values[item] = old;
            else state->values.erase(item);
            if (failure) std::rethrow_exception(failure);
        }
        co_return;
    }

    if (const auto* count = std::get_if<RepeatOverCount>(&over.over)) {
        // A limit of 500 is cut to 200, and 30 asked for then gives 30 passes.
        const std::int64_t cap = std::min(count->limit.value_or(kMostPasses), kMostPasses);
        const std::int64_t passes = std::max<std::int64_t>(0, std::min(want.value_or(cap), cap));
        for (std::int64_t index = 0; index < passes; ++index) {
            // Checked from the second pass on, so the first runs without asking whether the
            // targets are there.
            if (index > 0 && count->whileTargets && !count->whileTargets->empty()) {
                const std::vector<Target> targets = *count->whileTargets;
                const bool more = co_await stillThere(targets, state);
                if (!more) {
                    state->data["__stopped"] = "after " + std::to_string(index) + " of " + std::to_string(passes) +
                                               " — there were no more";
                    co_return;
                }
            }
            // Counts from 0, while the row number set in onePass counts from 1.
            state->values[item + "_index"] = index;
            co_await onePass(step, steps, state, index, false);
        }
        co_return;
    }

    if (const auto* elements = std::get_if<RepeatOverElements>(&over.over)) {
        // Prefers the first target whose stored match count is above 0, and falls back to the
        // first target when none has one.
        const Target* chosen = nullptr;
        for (const auto& target : elements->targets) {
            if (target.matched > 0) {
                chosen = &target;
                break;
            }
        }
        if (!chosen && !elements->targets.empty()) chosen = &elements->targets.front();
        const std::string selector = chosen ? fill(chosen->value, state->values) : "";
        if (selector.empty()) throw fail("this repeat has nothing to repeat over");
        const std::int64_t cap = std::min(elements->limit.value_or(kMostPasses), kMostPasses);
        const std::int64_t asked = std::min(want.value_or(cap), cap);
        std::vector<std::string> selectors{selector};
        const Loc all = Loc::of(state->page, selectors);
        const std::int64_t found = co_await settled(all);
        // Finding nothing is a failure and not a repeat of zero passes, so a page that did not
        // load is not taken for an empty list.
        if (found == 0)
            throw fail("Nothing on the page matched \"" + selector +
                       "\", so there was nothing to repeat over. The page may not have finished loading, it may look different "
                       "from when this was recorded, or the steps may have been grouped around the wrong thing.");
        // The number of matches, not of passes: 12 found with a limit of 5 stores 12 and runs 5.
        state->data["__found"] = found;
        if (want && found < *want)
            state->data["__shortfall"] = "asked for " + std::to_string(*want) + ", the page had " + std::to_string(found);
        const std::int64_t passes = std::min(found, asked);
        for (std::int64_t index = 0; index < passes; ++index) {
            const std::optional<Loc> oldItem = state->currentItem;
            // Each pass gets a copy of the shared locator with its own position, counted from 0.
            Loc current = all;
            current.nth = index;
            // Extract steps in the pass read inside this element. The previous one is put back
            // before any failure is thrown on, so an outer repeat continues with its own element.
            state->currentItem = current;
            state->values[item + "_index"] = index;
            std::exception_ptr failure;
            try {
                co_await onePass(step, steps, state, index, true);
            } catch (...) {
                failure = std::current_exception();
            }
            state->currentItem = oldItem;
            if (failure) std::rethrow_exception(failure);
        }
        co_return;
    }
    throw fail("this repeat does not say what to repeat over");
}

}  // namespace velka::browser
