// Loading rows into a run: the file another recording wrote (or one the step names), its
// list of rows, the rows an earlier run already finished dropped, and the dotted-path lookup
// into JSON values the other steps share.

#include "base/text.hpp"
#include "playback/paths.hpp"
#include "playback/player_parts.hpp"
#include "playback/recording_store.hpp"
#include "playback/rows.hpp"
#include "store/json_files.hpp"

#include <filesystem>

namespace velka::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The error_code form does not throw: a path that cannot be checked counts as absent, so skipDone
// keeps its row.
bool somethingAt(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

// The file decoded as JSON; a CSV file is decoded the same way (and fails), as this step
// reads only what recordings save.
Json decodedFile(const std::string& path) {
    // Reading, the UTF-8 check and parsing share one handler, so each failure comes out as a
    // single error that names the file.
    try {
        std::string text = readTextFile(path);
        if (!isValidUtf8(text)) throw JsonParseError("it is not UTF-8 text");
        // A byte-order mark some editors write is not part of the value.
        if (startsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
        return parseJson(text);
    } catch (...) {
        throw fail(path + " could not be read as JSON: " + said(std::current_exception()));
    }
}

// The second count appears only when rows were dropped: 12 rows with 5 left give "path (12 rows, 5
// left to do)", and a single row with none dropped gives "path (1 row)".
std::string fromNote(const std::string& path, std::size_t rows, std::size_t left) {
    std::string text = path + " (" + std::to_string(rows) + " row" + (rows == 1 ? "" : "s");
    if (left != rows) text += ", " + std::to_string(left) + " left to do";
    return text + ")";
}

}  // namespace

std::optional<Json> lookup(const Json& value, std::string_view path) { return dig(value, path); }

// A path that leads nowhere gives null, so callers cannot tell it from a null stored there.
Json digOrNone(const Json& value, std::string_view path) { return lookup(value, path).value_or(Json()); }

// Finds the file to read. A recording named by the step wins over a file it names, and in both
// cases the path is a pattern from which the newest match is taken. Each way of finding nothing
// throws with its own message, so a returned path did match.
std::string fileFor(const Step& step, RunState& state) {
    if (step.fromRecording && !step.fromRecording->empty()) {
        const std::string& id = *step.fromRecording;
        const auto source = loadRecording(state.board->dataFolder(), id);
        if (!source) throw fail("there is no recording called " + id + " to read from");
        if (!source->saveTo || source->saveTo->empty())
            throw fail(quoted(source->name) +
                       " does not write its data to a file, so there is nothing to read. Open it and fill in \"save it "
                       "to a file\", then run it once.");
        const std::string pattern = paths::writtenBy(state.board->dataFolder(), source->id, *source->saveTo);
        const auto newest = paths::newestMatching(pattern);
        if (!newest)
            throw fail(quoted(source->name) + " has not written anything yet — nothing matches " + pattern +
                       ". Run that recording once first.");
        return *newest;
    }
    if (!step.file) throw fail("this step does not say which file to read");
    const std::string pattern = resolveValue(step.file, state);
    const PathNames names{.recording = state.recording.id, .startedAt = state.startedAt};
    const std::string path = resolveRunPath(state, pattern, state.values, names);
    const auto newest = paths::newestMatching(path);
    if (!newest) throw fail("there is no file matching " + path);
    return *newest;
}

// Drops the rows whose output already exists, by resolving the skipWhen pattern once for each row
// with that row's fields and name. An empty pattern, or a value that is not a list, comes back
// unchanged.
Json skipDone(const Step& step, Json rows, RunState& state) {
    const std::string pattern = trimJs(resolveValue(step.skipWhen, state));
    if (pattern.empty() || !rows.is_array()) return rows;
    const std::string rowName = step.rowName.value_or("");
    Json kept = Json::array();
    std::size_t dropped = 0;
    for (auto& row : rows) {
        const std::string name = rowName.empty() ? std::string() : paths::asName(digOrNone(row, rowName));
        // Without a name the row cannot be tied to a file of its own, so it is kept and done again
        // rather than skipped.
        if (name.empty()) {
            kept.push_back(std::move(row));
            continue;
        }
        const PathNames names{.recording = state.recording.id, .startedAt = state.startedAt, .id = name};
        // Copied while the row is still whole, since the row may be moved into `kept` below.
        const Json arguments = row.is_object() ? row : Json::object();
        if (somethingAt(resolveRunPath(state, pattern, arguments, names))) {
            ++dropped;
        } else {
            kept.push_back(std::move(row));
        }
    }
    if (dropped > 0) {
        const std::string what = step.into && !step.into->empty() ? *step.into : "the rows";
        // Moving rows out leaves the list's length as it was, so rows.size() is still the full
        // count: 3 dropped from 10 reads "skipped 3 of 10".
        note(state, "__skipped",
             what + ": skipped " + std::to_string(dropped) + " of " + std::to_string(rows.size()) + " already done in " +
                 pattern);
    }
    return kept;
}

// Finds the file, decodes it, picks out the rows, drops the finished ones and stores the rest in
// the run's values under `into`. Values are changed only after all of that has worked, so a
// failure leaves them as they were.
void loadRows(const Step& step, RunState& state) {
    if (!step.into || step.into->empty()) throw fail("this step does not say what to call what it reads");
    const std::string& into = *step.into;
    // A value the caller passed under that name wins over the file.
    if (state.values.is_object() && state.values.contains(into)) return;
    const std::string path = fileFor(step, state);
    const Json decoded = decodedFile(path);
    std::optional<Json> rows;
    try {
        rows = rowsIn(decoded, step.pick);
    } catch (const RowsError& e) {
        throw fail(e.what());
    }
    if (!rows || !rows->is_array()) {
        std::string text = path + " does not hold a list of rows";
        if (step.pick && !step.pick->empty()) text += " at " + quoted(*step.pick);
        throw fail(text +
                   ". A file written by another recording keeps them under \"data\"; for anything else, say where with "
                   "a dotted path.");
    }
    // Counted before the list is moved into skipDone, because the note below needs both the full
    // number and what remains.
    const std::size_t total = rows->size();
    Json left = skipDone(step, std::move(*rows), state);
    const std::size_t remaining = left.size();
    // Storing under a name needs an object, so values of another kind, such as null, are replaced
    // by an empty one.
    if (!state.values.is_object()) state.values = Json::object();
    state.values[into] = std::move(left);
    state.data["__from"] = fromNote(path, total, remaining);
}

}  // namespace velka::browser
