/*
 * Turns a run record's JSON into the text a bot reads. ToolRun::fromJson picks out the fields and
 * falls back to defaults, then replyFor either hands a failed run to stoppedReply or builds the
 * full report. Entries of the run's data are split by key: plain keys are printed first as
 * readings, keys starting with "__" follow as notes. Values are shortened one by one through
 * _trimmed, and the finished text is cut once more if it is still too long.
 */
#include "tools/reply.hpp"

#include "base/text.hpp"

#include <vector>

namespace velka::browser {
namespace {

constexpr std::size_t kLongest = 6000;
// An overlong text is cut to 5880 UTF-16 units, not 6000, which leaves 120 for the closing line
// that says where the rest is.
constexpr std::size_t kKept = 5880;

std::string compact(const Json& value) { return dumpCompact(_trimmed(value)); }

std::string stoppedReply(const std::string& name, const ToolRun& run, const std::optional<std::string>& runFile) {
    std::vector<std::string> lines{
        "The recording \"" + name + "\" stopped partway through.",
        run.error.value_or("It gave no reason."),
        "",
        "It got through " + std::to_string(run.stepsRun) + " " + _plural(run.stepsRun, "step") +
            ". A screenshot of the page it stopped on is kept with the run, and the recording can be looked at and fixed in "
            "the app.",
    };
    if (runFile) lines.push_back("Run record: " + *runFile);
    return joinText(lines, "\n");
}

}  // namespace

ToolRun ToolRun::fromJson(const Json& json) {
    ToolRun run;
    run.runId = textOr(json, "runId");
    run.ok = isTrue(json, "ok");
    run.error = optText(json, "error");
    const Json& steps = valueAt(json, "stepsRun");
    // A missing or non-numeric count stays 0, and data that is not an object stays the empty
    // object, so replyFor can walk the data's items without checking its type.
    if (steps.is_number()) run.stepsRun = steps.get<std::int64_t>();
    const Json& data = valueAt(json, "data");
    if (data.is_object()) run.data = data;
    run.savedTo = optText(json, "savedTo");
    return run;
}

// substr stops at the end of the key, so an empty or one-letter key simply compares unequal.
bool _isNote(std::string_view key) { return key.substr(0, 2) == "__"; }

std::string _plural(std::int64_t count, const std::string& word) { return count == 1 ? word : word + "s"; }

// Works at every depth of the value. A text of 121 units becomes its first 120 and "…", while one
// of exactly 120 is left alone. A list of 10 becomes its first 3 items and the text "… 7 more", so
// a trimmed list can mix types. Objects keep all their keys and only their values shrink.
Json _trimmed(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (utf16Length(text) > 120) return utf16Cut(text, 120) + "…";
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (std::size_t i = 0; i < value.size() && i < 3; ++i) out.push_back(_trimmed(value[i]));
        if (value.size() > 3) out.push_back("… " + std::to_string(value.size() - 3) + " more");
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items()) out[key] = _trimmed(item);
        return out;
    }
    return value;
}

std::string replyFor(const std::string& name, const ToolRun& run, const std::optional<std::string>& runFile) {
    // A stopped run returns here, so its data is never sampled in the reply.
    if (!run.ok) return stoppedReply(name, run, runFile);
    std::vector<std::string> lines{"Done — \"" + name + "\" ran to the end, " + std::to_string(run.stepsRun) + " " +
                                   _plural(run.stepsRun, "step") + "."};
    // A run that ended but could not keep its data says so at once, so a bot is not told
    // its rows are kept when they are not.
    if (run.error) lines.push_back(*run.error);
    if (run.savedTo) lines.push_back("Full rows: " + *run.savedTo);
    if (runFile) lines.push_back("Run record: " + *runFile);
    bool readings = false;
    // Notes do not count as readings: a run whose data holds only "__" keys still gets the
    // sentence below, and its notes are printed after it.
    for (const auto& [key, value] : run.data.items()) readings = readings || !_isNote(key);
    if (!readings) lines.push_back("It does not read anything back.");
    for (const auto& [key, value] : run.data.items()) {
        if (_isNote(key)) continue;
        lines.push_back("");
        if (!value.is_array()) {
            lines.push_back(key + ": " + compact(value));
            continue;
        }
        const std::size_t n = value.size();
        lines.push_back(key + " — " + std::to_string(n) + " " + (n == 1 ? "row" : "rows"));
        std::vector<std::string> files;
        std::size_t skipped = 0;
        for (const auto& row : value) {
            if (!row.is_object()) continue;
            const Json* file = field(row, "__file");
            if (file && file->is_string()) files.push_back(file->get<std::string>());
            // A row counts as skipped when "__skipped" holds anything but null or false, so a text
            // giving the reason counts as well as true.
            auto skip = row.find("__skipped");
            if (skip != row.end() && !skip->is_null() && *skip != Json(false)) ++skipped;
        }
        if (!files.empty()) {
            // At most five names are shown. With 7 files the line lists the first 5 and ends in
            // "(+2 more)".
            std::vector<std::string> first(files.begin(), files.begin() + std::min<std::size_t>(5, files.size()));
            std::string line = "  each row also saved on its own, e.g. " + joinText(first, ", ");
            if (files.size() > 5) line += " (+" + std::to_string(files.size() - 5) + " more)";
            lines.push_back(line);
        }
        if (skipped > 0)
            lines.push_back("  " + std::to_string(skipped) + " " + (skipped == 1 ? "row was" : "rows were") +
                            " skipped by a condition (see __skipped on each)");
        for (std::size_t i = 0; i < n && i < 3; ++i) lines.push_back("  " + compact(value[i]));
        if (n > 3) lines.push_back("  … " + std::to_string(n - 3) + " more in the file");
    }
    for (const auto& [key, value] : run.data.items()) {
        // Second pass, for the notes alone. An empty list is dropped without a line, but a note of
        // another type is printed even when it is empty.
        if (!_isNote(key) || (value.is_array() && value.empty())) continue;
        lines.push_back("");
        // The key is known to start with "__" here, so dropping two characters stays within it.
        std::string line = key.substr(2);
        if (value.is_array()) line += " (" + std::to_string(value.size()) + ")";
        lines.push_back(line + ": " + compact(value));
    }
    std::string text = joinText(lines, "\n");
    if (utf16Length(text) <= kLongest) return text;
    // The file of full rows is preferred to the run record. With neither there is no file to point
    // to, and the closing line says so.
    const std::optional<std::string> where = run.savedTo ? run.savedTo : runFile;
    return utf16Cut(text, kKept) + "\n… cut short" + (where ? "; everything is in " + *where : std::string("; a dry run keeps no file of it"));
}

}  // namespace velka::browser
