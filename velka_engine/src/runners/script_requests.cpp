/*
 * Answers the board's requests on scripts, their files and runs, workflows, watchers and the
 * latest work, as JSON. `registerScriptHandlers` ties each request name to a small coroutine that
 * takes the arguments apart and calls the matching request function. A script id becomes a folder
 * through `_folderOf`, and the name of a file to show or save becomes a path through `_inside`;
 * both come before the disk is touched. A request that changes something checks first, then hands
 * `committed` a change whose `whenWritten` callback does the writing from its own copies. Refusals
 * come back as an "error" sentence or are thrown.
 */
#include "runners/script_requests.hpp"

#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "formats/script_format.hpp"
#include "formats/watcher_format.hpp"
#include "history/work_history.hpp"
#include "platform/platform.hpp"
#include "requests/handlers.hpp"
#include "runners/ai.hpp"
#include "runners/scripts_tools.hpp"
#include "scripts/scripts_exec.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/file_writer.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/name_limits.hpp"
#include "store/persistence.hpp"
#include "templates/workflows.hpp"
#include "store/board_store.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

namespace velka {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace script_requests {

namespace {

// `_inside` refuses these names at any depth and `_filesIn` leaves them out, so run records and
// kept versions can be neither listed nor overwritten as script files.
constexpr std::array<std::string_view, 5> kSkipped = {"runs", ".history", "__pycache__", ".locks", ".state"};
// The id that stands for the shared library; `_folderOf` maps it to the folder "lib", which is why
// `createRequest` refuses "lib" as a script's id.
constexpr std::string_view kLibrary = "__lib";
constexpr std::size_t kRunsShown = 15;
constexpr std::size_t kLogLinesShown = 300;

bool isSkipped(std::string_view name) { return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end(); }

// A C0 or C1 control character or DEL: a NUL among them ends the name for the file system.
bool holdsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // In UTF-8 a C1 control is the byte C2 followed by 80 to 9F, so U+0085 (C2 85) is caught
        // while a no-break space (C2 A0) passes.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// A refusal sent as an ordinary answer, unlike the exceptions thrown by the path checks.
Json no(std::string sentence) { return Json{{"ok", false}, {"error", std::move(sentence)}}; }

std::string scriptsRoot(const runners::RunnerParts& parts) {
    // The store is made ready before its data folder is asked for, so callers that go through here
    // need not do it themselves.
    persistence::ready(parts.store);
    return layout::scriptsRoot(parts.store.dataRoot());
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Whether something (a link included) has the name.
bool taken(const std::string& path) {
    std::error_code ec;
    // The link itself is looked at, not its target: a link that leads nowhere still occupies the
    // name, and following it would report the name as free.
    return fs::exists(fs::symlink_status(path, ec));
}

// The script folder when it exists as a folder of the scripts root (a link that leads out of
// the root does not count).
std::optional<std::string> existingFolder(const runners::RunnerParts& parts, std::string_view id) {
    const std::string folder = _folderOf(parts, id);
    if (!isFolder(folder) || !layout::isInside(scriptsRoot(parts), folder)) return std::nullopt;
    return folder;
}

// The lines of a text split on "\n".
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The piece after the last newline is kept even when empty: "a\n" gives "a" and "", and an
    // empty text gives one empty line. Joining the pieces with "\n" therefore restores the text.
    while (true) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(at));
            return lines;
        }
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
}

Json manifestOf(const std::string& folder) {
    // A missing, unreadable or malformed manifest counts as an empty one, so the script can still
    // be opened and its manifest saved anew.
    try {
        auto json = readJsonObject((fs::path(folder) / "script.json").string());
        return json ? *json : Json::object();
    } catch (...) {
        return Json::object();
    }
}

Script scriptOf(std::string_view id, const Json& manifest) {
    try {
        return toScript(id, manifest);
    } catch (...) {
        // A parameter of the wrong shape: the rest of the manifest still shows.
        return toScript(id, Json::object());
    }
}

// Moves a folder aside under the first free ".removed" name; never deletes it.
void moveAside(const std::string& folder) {
    // Tries "x.removed", then "x.removed.2", "x.removed.3" and so on. The new name is in the same
    // parent folder, so the rename moves no file contents.
    std::string candidate = folder + ".removed";
    for (int counter = 2; taken(candidate); ++counter) candidate = folder + ".removed." + std::to_string(counter);
    std::error_code ec;
    fs::rename(folder, candidate, ec);
    if (ec) throw FileError("could not set aside " + folder + ": " + ec.message());
}

// Copies the current version of each file about to be written into ".history/<stamp>/", then
// keeps only the newest entries of ".history".
void keepPrevious(const std::string& folder, const std::vector<std::string>& relatives, const std::string& stamp) {
    const fs::path history = fs::path(folder) / ".history";
    // Two saves within one millisecond keep both versions: the later one takes a counter.
    std::string name = stamp;
    for (int counter = 2; taken((history / name).string()); ++counter) name = stamp + "-" + std::to_string(counter);
    for (const auto& relative : relatives) {
        const fs::path current = fs::path(folder) / relative;
        std::error_code ec;
        // A file that is new in this save has no earlier version to keep.
        if (!fs::is_regular_file(current, ec)) continue;
        const fs::path copy = history / name / relative;
        layout::ensureDirectory(copy.parent_path().string());
        // Copied through the store's writer, so the copy is the owner's alone whatever rights
        // the file was given by hand.
        const auto bytes = readFileIfAny(current.string());
        // Stops the save while the old file is still in place, because the caller writes only
        // after this function returns.
        if (!bytes) throw FileError("could not keep the previous version of " + relative + ": it could not be read");
        writeFileAtomic(copy.string(), *bytes);
    }
    // When each file of the save was new, ".history" may not exist yet; the iterator then throws
    // and there is nothing to prune.
    try {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(history)) names.push_back(entry.path().filename().string());
        // The names begin with the time of the save, largest unit first, so sorting them as text
        // puts the oldest first.
        std::sort(names.begin(), names.end());
        // With two entries more than `kVersionsKept`, indexes 0 and 1 are removed. The limit is
        // added to `i` rather than subtracted from the size, because the unsigned size would wrap
        // when there are fewer entries.
        for (std::size_t i = 0; i + kVersionsKept < names.size(); ++i) fs::remove_all(history / names[i]);
    } catch (...) {
        // Pruning is tidying: a failure leaves more versions, never fewer.
    }
}

// One save's files after vetting: full path and text, in the order given.
struct Vetted {
    // The name as given, used in sentences and under ".history"; `path` is what `_inside` made of
    // it and is where the text is written.
    std::string relative;
    std::string path;
    std::string text;
};

// ---- the requests ----

Json listRequest(const runners::RunnerParts& parts) {
    // Scripts, workflows and plug-in kinds are loaded once here and shared by the rows below.
    const auto scripts = listScripts(parts);
    const auto workflows = loadWorkflows(parts.store.dataRoot());
    const auto kinds = pluginKinds(parts);
    Json rows = Json::array();
    for (const auto& script : scripts) {
        // Stays null for a script that no workflow lists; when several list it, the first in load
        // order is shown.
        Json workflow = nullptr;
        for (const auto& each : workflows) {
            if (std::find(each.scripts.begin(), each.scripts.end(), script.id) != each.scripts.end()) {
                workflow = Json{{"id", each.id}, {"name", each.name}};
                break;
            }
        }
        Json uses = Json::array();
        for (const auto& [role, wanted] : script.plugins) {
            // The role is resolved as it would be for this script; an absent plug-in or problem is
            // sent as empty text, so the row has the same fields either way.
            const auto found = resolvePlugin(script.id, role, wanted, workflows, kinds);
            uses.push_back(Json{{"role", role},
                                {"kind", wanted},
                                {"plugin", found.plugin.value_or("")},
                                {"problem", found.problem.value_or("")}});
        }
        // Counts the variables whose secret is in the vault without reading a value: three
        // variables with two stored secrets give set 2 and total 3.
        std::size_t set = 0;
        for (const auto& [variable, ref] : script.env)
            if (parts.store.vault().has(ref)) ++set;
        const Json runs = _runsOf(parts, script.id, 1);
        rows.push_back(Json{{"id", script.id},
                            {"name", script.name},
                            {"description", script.description},
                            {"writes", script.writes},
                            {"workflow", workflow},
                            {"uses", uses},
                            {"secrets", {{"set", set}, {"total", script.env.size()}}},
                            {"lastRun", runs.empty() ? Json(nullptr) : runs[0]}});
    }
    // The library is reported by its number of files, which is 0 when its folder does not exist.
    return Json{{"rows", rows}, {"library", _filesIn(_folderOf(parts, kLibrary)).size()}};
}

Json loadRequest(const runners::RunnerParts& parts, const std::string& id) {
    const std::string folder = _folderOf(parts, id);
    // A folder that is absent or leads out of the scripts root is answered with null; an id that
    // is not a proper name has already been refused by `_folderOf`.
    if (!existingFolder(parts, id)) return nullptr;
    const bool library = id == kLibrary;
    Json files = Json::array();
    for (const auto& name : _filesIn(folder)) files.push_back(name);
    // The library has no manifest and no runs of its own, so these fields are fixed and its "lib"
    // folder is not searched for them.
    if (library)
        return Json{{"id", id}, {"readOnly", true}, {"json", nullptr}, {"script", nullptr}, {"files", files}, {"runs", Json::array()}};
    const Json manifest = manifestOf(folder);
    // Sends the manifest twice: "json" as it is stored, and "script" as the engine understands it,
    // which may be the defaults when the stored one has a wrong shape.
    return Json{{"id", id},
                {"readOnly", false},
                {"json", manifest},
                {"script", scriptOf(id, manifest).toJson()},
                {"files", files},
                {"runs", _runsOf(parts, id, kRunsShown)}};
}

Json fileRequest(const runners::RunnerParts& parts, const std::string& id, const std::string& relative) {
    const std::string folder = _folderOf(parts, id);
    const std::string path = _inside(parts, folder, relative);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // Checked before the read so that a large file is not loaded at all. When the size cannot be
    // found out, the read below decides.
    if (!ec && size > kLargestFile) throw FileError(relative + " is too large to show here");
    const std::string text = readTextFile(path);
    // The text travels inside JSON, which must be valid UTF-8.
    if (!isValidUtf8(text)) throw FileError(relative + " is not text");
    return Json{{"rel", relative}, {"text", text}};
}

asio::awaitable<Json> saveRequest(runners::RunnerParts parts, std::string id, Json given) {
    // The library is refused before anything is looked at. The call whose result is dropped still
    // readies the store.
    if (id == kLibrary) {
        (void)_folderOf(parts, id);
        co_return no("The shared library is read-only here.");
    }
    const std::string folder = _folderOf(parts, id);
    if (!existingFolder(parts, id)) co_return no("There is no script called " + id + ".");
    const Json* filesGiven = field(given, "files");
    const Json* manifestGiven = field(given, "json");
    // A "json" that is not an object is passed over and leaves script.json untouched; "files" is
    // treated the same way below.
    const bool withManifest = manifestGiven && manifestGiven->is_object();

    // Every check comes before the first write, so a refusal leaves the folder as it was.
    std::vector<Vetted> files;
    if (filesGiven && filesGiven->is_object()) {
        for (const auto& [relative, value] : filesGiven->items()) {
            // Throws for a name outside the script, which ends the request before anything is
            // written.
            const std::string path = _inside(parts, folder, relative);
            if (!value.is_string()) co_return no(relative + " was not text");
            const std::string& text = value.get_ref<const std::string&>();
            // Counted in bytes against the limit `fileRequest` uses, so a file accepted here is
            // not refused for its size when it is opened again.
            if (text.size() > kLargestFile) co_return no(relative + " is too large");
            if (relative.ends_with(".py")) {
                // The check gets its own copy because the text is still needed afterwards. `text`
                // refers into `given`, which belongs to this coroutine and so lives across the
                // wait.
                std::string source = text;
                std::optional<std::string> reason = co_await ai::compileError(parts, std::move(source));
                if (reason) co_return no(relative + " does not compile: " + *reason);
            }
            files.push_back(Vetted{.relative = relative, .path = path, .text = text});
        }
    }
    Json manifest;
    if (withManifest) {
        // Not guarded as in `scriptOf`: a manifest whose shape `toScript` rejects by throwing must
        // end the save, not be stored.
        const Script described = toScript(id, *manifestGiven);
        if (trimJs(described.name).empty()) co_return no("A script needs a name.");
        if (auto foreign = foreignSecret(described)) co_return no(*foreign);
        // The id is the folder's: set in its place when present, else last.
        manifest = *manifestGiven;
        manifest["id"] = id;
    }

    std::vector<std::string> relatives;
    for (const auto& file : files) relatives.push_back(file.relative);
    // Listed so that the old manifest is kept as well; it is the last name here and the last file
    // written.
    if (withManifest) relatives.push_back("script.json");
    // Taken once for the whole save, so the earlier versions of its files land together in one
    // folder of ".history".
    const std::string stamp = _stamp();
    const std::string root = scriptsRoot(parts);
    // The outer function may refer to locals because this coroutine waits for `committed`; the
    // inner callback holds copies, so it does not depend on how long they live.
    std::function<Json()> change = [&]() -> Json {
        whenWritten([folder, root, files, relatives, stamp, withManifest, manifest] {
            // The compile checks awaited a child: check again where the files land, so a
            // folder swapped for a link meanwhile cannot carry a write outside.
            if (!layout::isInside(root, folder)) throw FileError("the script folder " + folder + " is no longer inside the scripts folder");
            for (const auto& file : files)
                if (!layout::isInside(folder, file.path)) throw FileError(file.relative + " is not one of the script's own files");
            // Must come before the loop below, or the versions kept would be the new ones. The
            // checks above cover the whole list first, so one bad path stops the save before any
            // file changes.
            keepPrevious(folder, relatives, stamp);
            for (const auto& file : files) {
                layout::ensureDirectory(fs::path(file.path).parent_path().string());
                writeFileAtomic(file.path, file.text);
            }
            // Written last, so if "files" also held a "script.json", the manifest given as "json"
            // is the one that remains.
            if (withManifest) writeFileAtomic((fs::path(folder) / "script.json").string(), dumpFile(manifest));
        });
        return nullptr;
    };
    co_await committed(parts.store.writer(), std::move(change));
    co_return Json{{"ok", true}};
}

asio::awaitable<Json> createRequest(runners::RunnerParts parts, std::string name, std::string title) {
    const std::string id = idFromName(name);
    // A name without a usable letter or digit leaves an empty id, and "lib" is the shared
    // library's folder.
    if (id.empty() || id == "lib") co_return no("Give it a name made of letters, numbers and _");
    const std::string folder = _folderOf(parts, id);
    // Refuses early with a plain sentence, also when a file or a link has the name; the callback
    // below settles the matter when it makes the folder.
    if (taken(folder)) co_return no("There is already a script called " + id + ".");
    std::string display = trimJs(title);
    if (display.empty()) display = id;
    const std::string main = skeleton(id, display);
    const std::string manifest = dumpFile(newManifest(id, display));
    std::function<Json()> change = [&]() -> Json {
        whenWritten([folder, main, manifest] {
            // Made with the folder, so two creations of one name never share it.
            layout::ensureDirectory(fs::path(folder).parent_path().string());
            const int error = platform::makeNewOwnFolder(folder);
            // Of two creations that both passed the earlier check, the second ends here, before
            // main.py or script.json of the first is touched.
            if (error == EEXIST) throw FileError("There is already a script in " + folder + ".");
            if (error != 0) throw FileError("could not make " + folder + ": " + std::strerror(error));
            // The name must match the "entry" that `newManifest` writes.
            writeFileAtomic((fs::path(folder) / "main.py").string(), main);
            writeFileAtomic((fs::path(folder) / "script.json").string(), manifest);
        });
        return nullptr;
    };
    co_await committed(parts.store.writer(), std::move(change));
    co_return Json{{"ok", true}, {"id", id}};
}

asio::awaitable<Json> removeRequest(runners::RunnerParts parts, std::string id) {
    const std::string folder = _folderOf(parts, id);
    if (id == kLibrary) co_return no("The shared library cannot be removed here.");
    // A script that is already gone counts as removed, so repeating the request succeeds.
    if (!taken(folder)) co_return Json{{"ok", true}};
    std::function<Json()> change = [&]() -> Json {
        // The name is looked up again at the time of writing, since the folder may have gone since
        // the first check. The script's files, runs and history stay together under the ".removed"
        // name.
        whenWritten([folder] {
            // A link in the folder's place is moved aside itself; what it leads to is untouched.
            if (taken(folder)) moveAside(folder);
        });
        return nullptr;
    };
    co_await committed(parts.store.writer(), std::move(change));
    co_return Json{{"ok", true}};
}

Json runRequest(const runners::RunnerParts& parts, const std::string& id, const std::string& givenRunId) {
    const std::string folder = _folderOf(parts, id);
    // Only the last part names the run, so no run id reaches another folder.
    const std::size_t cut = givenRunId.find_last_of("/\\");
    // Both separators count on every platform: "../other/42" and "..\other\42" both become "42".
    const std::string runId = cut == std::string::npos ? givenRunId : givenRunId.substr(cut + 1);
    Json result = nullptr;
    std::string log;
    // An empty id or "." would name the "runs" folder itself and ".." the script's folder.
    if (!runId.empty() && runId != "." && runId != "..") {
        const fs::path runFolder = fs::path(folder) / "runs" / runId;
        // Covers a run folder that is a link leading out of the script; the answer then has a null
        // result and an empty log.
        if (layout::isInside(folder, runFolder.string())) {
            try {
                // A result that cannot be read becomes null, and the log is still looked for: it
                // may be what explains a run that broke off.
                result = readJson((runFolder / "result.json").string());
            } catch (...) {
                result = nullptr;
            }
            if (auto text = readFileIfAny((runFolder / "log.txt").string())) {
                // A log may hold bytes that are not valid UTF-8, which the JSON answer could not
                // carry.
                auto lines = linesOf(lenientUtf8(*text));
                // Keeps the end of the log: of 1000 pieces, the first 700 are skipped. A final
                // newline leaves an empty last piece that counts, so 300 full lines give 301
                // pieces and lose the first.
                const std::size_t first = lines.size() > kLogLinesShown ? lines.size() - kLogLinesShown : 0;
                std::vector<std::string> kept(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
                log = joinText(kept, "\n");
            }
        }
    }
    return Json{{"runId", runId}, {"result", result}, {"log", log}};
}

Json latestRequest(const runners::RunnerParts& parts) {
    std::vector<std::string> ids;
    // The latest work is asked for the bots the board has now.
    for (const auto& bot : board_api::loadBots(parts.store)) ids.push_back(bot.id);
    Json out = Json::object();
    for (const auto& [number, work] : work_history::latestWork(parts.store.dataRoot(), ids)) out[number] = Json{{"at", work.at}, {"line", work.line}};
    return out;
}

std::vector<std::string> watcherIds(const runners::RunnerParts& parts) {
    std::vector<std::string> ids;
    // Goes by folder names alone; `watchersRequest` opens the files, while `workflowsRequest`
    // needs just the ids.
    for (const auto& name : layout::entries((fs::path(parts.store.dataRoot()) / "watchers").string(), layout::EntryKind::folders))
        if (isWatcherFolder(name)) ids.push_back(name);
    return ids;
}

Json watchersRequest(const runners::RunnerParts& parts) {
    persistence::ready(parts.store);
    std::vector<std::pair<std::string, Json>> rows;
    for (const auto& id : watcherIds(parts)) {
        try {
            auto watcher = toWatcher(id, readJson((fs::path(parts.store.dataRoot()) / "watchers" / id / "watcher.json").string()));
            // The file could be read but does not describe a watcher.
            if (!watcher) continue;
            const std::string name = watcher->name.empty() ? id : watcher->name;
            rows.emplace_back(name, Json{{"id", id}, {"name", name}, {"page", watchesPage(*watcher)}});
        } catch (...) {
            // A watcher that cannot be read is left out.
        }
    }
    // Compares names alone, by bytes, so capitals come before small letters; watchers of the same
    // name keep the order of their folders. Each row carries its name beside the JSON for this
    // purpose.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::array();
    for (auto& [name, row] : rows) out.push_back(std::move(row));
    return out;
}

std::vector<std::string> less(const std::vector<std::string>& wanted, const std::vector<std::string>& existing) {
    // Keeps the order and any repeats of `wanted`: a, b, c without b gives a, c.
    std::vector<std::string> out;
    for (const auto& id : wanted)
        if (std::find(existing.begin(), existing.end(), id) == existing.end()) out.push_back(id);
    return out;
}

Json listOf(const std::vector<std::string>& items) {
    // Starts as an array so that an empty list is sent as [] and not as null.
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

Json workflowsRequest(const runners::RunnerParts& parts) {
    persistence::ready(parts.store);
    const auto kinds = pluginKinds(parts);
    std::vector<std::string> recordings;
    for (const auto& name : layout::entries(layout::recordingsRoot(parts.store.dataRoot()), layout::EntryKind::folders)) {
        std::error_code ec;
        // A folder counts as a recording when it holds a "recording.json" file; without one, a
        // workflow that names it shows it as missing.
        if (fs::is_regular_file(fs::path(layout::recordingsRoot(parts.store.dataRoot())) / name / "recording.json", ec)) recordings.push_back(name);
    }
    std::vector<std::string> scripts, skills, bots, tasks;
    for (const auto& script : listScripts(parts)) scripts.push_back(script.id);
    for (const auto& skill : board_api::loadSkills(parts.store)) skills.push_back(skill.id);
    for (const auto& bot : board_api::loadBots(parts.store)) bots.push_back(bot.id);
    for (const auto& task : board_api::loadTasks(parts.store)) tasks.push_back(task.id);
    const auto watchers = watcherIds(parts);
    const auto workflows = loadWorkflows(parts.store.dataRoot());

    Json out = Json::array();
    for (const auto& workflow : workflows) {
        Json status = workflow.toJson();
        status["id"] = workflow.id;
        // The names a workflow refers to that the board no longer has, by sort. The lists of what
        // exists were gathered once, before the loop.
        status["missing"] = Json{{"scripts", listOf(less(workflow.scripts, scripts))},
                                 {"recordings", listOf(less(workflow.recordings, recordings))},
                                 {"skills", listOf(less(workflow.skills, skills))},
                                 {"bots", listOf(less(workflow.bots, bots))},
                                 {"tasks", listOf(less(workflow.tasks, tasks))},
                                 {"watchers", listOf(less(workflow.watchers, watchers))}};
        // Plug-ins are resolved for a script, so the workflow's first script stands for the whole
        // workflow; without scripts the id is empty.
        const std::string firstScript = workflow.scripts.empty() ? "" : workflow.scripts.front();
        Json plugins = Json::array();
        for (const auto& [role, need] : workflow.needs.plugins) {
            // "chosen" is what the person bound to the role and "using" is what the resolution
            // arrives at; they can differ, as when nothing is bound.
            const auto found = resolvePlugin(firstScript, role, need.kind, workflows, kinds);
            std::vector<std::string> candidates;
            // Offers the plug-ins of exactly the needed kind; one whose kind is not known is left
            // out.
            for (const auto& kind : kinds)
                if (kind.kind && *kind.kind == need.kind) candidates.push_back(kind.id);
            plugins.push_back(Json{{"role", role},
                                   {"kind", need.kind},
                                   {"label", need.label},
                                   {"chosen", workflow.bindingOf(role).value_or("")},
                                   {"using", found.plugin.value_or("")},
                                   {"problem", found.problem.value_or("")},
                                   {"candidates", listOf(candidates)}});
        }
        status["plugins"] = plugins;
        Json secrets = Json::array();
        // The vault's value is reduced to whether there is one, so no secret enters the answer.
        for (const auto& ref : workflow.needs.secrets) secrets.push_back(Json{{"ref", ref}, {"set", parts.store.vault().get(ref).has_value()}});
        status["secrets"] = secrets;
        out.push_back(std::move(status));
    }
    return out;
}

asio::awaitable<Json> bindRequest(runners::RunnerParts parts, std::string workflowId, std::string role, std::string pluginId) {
    persistence::ready(parts.store);
    const auto workflows = loadWorkflows(parts.store.dataRoot());
    auto found = std::find_if(workflows.begin(), workflows.end(), [&](const Workflow& w) { return w.id == workflowId; });
    // An unknown workflow, or a role it does not need, is answered with a plain false and nothing
    // is saved.
    if (found == workflows.end()) co_return false;
    const auto& needs = found->needs.plugins;
    if (std::none_of(needs.begin(), needs.end(), [&](const auto& need) { return need.first == role; })) co_return false;
    // A copy is edited; the loaded workflow stays as it was and `copyWith` builds the one to save.
    auto bindings = found->bindings;
    auto bound = std::find_if(bindings.begin(), bindings.end(), [&](const auto& b) { return b.first == role; });
    // An empty plug-in id takes the binding away. If the role had none, the workflow is saved with
    // the same bindings.
    if (pluginId.empty()) {
        if (bound != bindings.end()) bindings.erase(bound);
    } else if (bound != bindings.end()) {
        bound->second = pluginId;
    } else {
        bindings.emplace_back(role, pluginId);
    }
    const Workflow changed = found->copyWith(std::move(bindings));
    const std::string data = parts.store.dataRoot();
    std::function<Json()> change = [&]() -> Json {
        whenWritten([data, changed] { saveWorkflow(data, changed); });
        return nullptr;
    };
    co_await committed(parts.store.writer(), std::move(change));
    co_return true;
}

// An argument `textArg` does not supply reads as empty text; for the plug-in of `workflows:bind`
// this means removing the binding.
std::string textAt(const Json& args, std::size_t index) { return handlers::textArg(args, index).value_or(""); }

}  // namespace

std::string _folderOf(const runners::RunnerParts& parts, std::string_view id) {
    // Decided before the name check, since this id is the board's own and not a script's name. Any
    // other id must pass that check before it is joined to the root; whether the folder exists is
    // left to the caller.
    if (id == kLibrary) return (fs::path(scriptsRoot(parts)) / "lib").string();
    name_limits::requireOwnName(name_limits::Kind::script, id);
    return (fs::path(scriptsRoot(parts)) / std::string(id)).string();
}

std::string _inside(const runners::RunnerParts& parts, const std::string& folder, std::string_view relative) {
    // A name the file system would cut short (at a NUL) or that no person can read is refused
    // before anything else looks at it: the checks below would judge one name and the write
    // would land on another.
    if (holdsControlCharacter(relative))
        throw std::invalid_argument(logSafe(relative) + " is not a file name: it holds a control character");
    // Throws, and has a return type just so that each check can end with `return refuse()`.
    auto refuse = [&]() -> std::string { throw std::invalid_argument(std::string(relative) + " is not one of the script's own files"); };
    const fs::path given{std::string(relative)};
    // A root of any form is refused because joining it could replace the folder: on Windows "C:x"
    // has a root name and "\x" a root directory, though neither is absolute.
    if (relative.empty() || given.is_absolute() || given.has_root_name() || given.has_root_directory()) return refuse();
    // Works on the text of the path first: "sub/../main.py" becomes "main.py" and goes on,
    // "../other/main.py" still starts with ".." and is refused, and "sub/.." becomes the folder
    // itself, ".", and is refused too.
    const fs::path normal = (fs::path(folder) / given).lexically_normal();
    const fs::path rel = normal.lexically_relative(fs::path(folder).lexically_normal());
    if (rel.empty() || rel == "." || rel.begin()->string() == "..") return refuse();
    // Each part is looked at, not just the first, so "sub/__pycache__/x.pyc" is refused like
    // "runs/x".
    for (const auto& part : rel)
        if (isSkipped(part.string())) return refuse();
    // Links are resolved too: a file or folder of the script that leads elsewhere is not its own.
    if (!layout::isInside(folder, normal.string()) || !layout::isInside(scriptsRoot(parts), folder)) return refuse();
    std::error_code ec;
    // The weak form is needed because a file about to be saved may not exist yet; it resolves the
    // part of the path that does.
    const fs::path resolved = fs::weakly_canonical(normal, ec);
    if (ec) return refuse();
    const fs::path home = fs::weakly_canonical(fs::path(folder), ec);
    // A link that leads back to the script's folder is inside it and yet is not a file of it.
    if (ec || resolved == home) return refuse();
    // Gives the tidied path, not the resolved one, so a later check sees any link that has been
    // put in its way since.
    return normal.string();
}

std::vector<std::string> _filesIn(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // The entries are gathered before any is used. A folder that is absent or fails part way gives
    // an empty list, not half a list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return out;
    // The file system promises no order, so the names are sorted to give the same list each time.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") || isSkipped(name)) continue;
        // Joined with "/" on every platform; `_inside` takes the listed name back in this form.
        const std::string listed = prefix.empty() ? name : prefix + "/" + name;
        std::error_code kind;
        // Links are not followed: what they lead to is not the script's own.
        if (entry.is_symlink(kind)) continue;
        // Must follow the link test: `is_directory` looks through links, and a link to a parent
        // folder would make this recursion go round in circles.
        if (entry.is_directory(kind)) {
            for (auto& inner : _filesIn(entry.path().string(), listed)) out.push_back(std::move(inner));
        } else if (entry.is_regular_file(kind)) {
            std::error_code sized;
            const auto size = entry.file_size(sized);
            // Larger files are left out because `fileRequest` would refuse to show them.
            if (!sized && size <= kLargestFile) out.push_back(listed);
        }
    }
    return out;
}

std::pair<std::string, std::string> _verdicted(const Json& record) {
    const Json* result = field(record, "result");
    // A run that left no result object has failed, whatever its exit code.
    if (!result || !result->is_object()) return {"FAILED", "ended without a result"};
    const std::string summary = textOr(*result, "summary");
    // Blocked comes first and outranks the checks below. The value may be true or a reason: "needs
    // a login" counts, while false and an empty text do not.
    if (const Json* blocked = field(*result, "blocked");
        blocked && !(blocked->is_boolean() && !blocked->get<bool>()) && !(blocked->is_string() && blocked->get_ref<const std::string&>().empty()))
        return {"BLOCKED", summary};
    if (const Json* halted = field(*result, "halted"); halted && halted->is_boolean() && halted->get<bool>()) return {"HALTED", summary};
    // Needs an explicit false; a result that says nothing about "ok" goes on to the exit code.
    if (const Json* ok = field(*result, "ok"); ok && ok->is_boolean() && !ok->get<bool>()) return {"FAILED", summary};
    // A result may claim success and the process still fail: "ok" true with exit code 1 is FAILED.
    // A record without a numeric code is not held against the run.
    if (const Json* code = field(record, "exitCode"); code && code->is_number() && code->get<double>() != 0) return {"FAILED", summary};
    return {"OK", summary};
}

Json _runsOf(const runners::RunnerParts& parts, std::string_view id, std::size_t count) {
    const fs::path runs = fs::path(_folderOf(parts, id)) / "runs";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(runs, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    // Sorted as text from the highest down and then cut, so both the order and the choice of runs
    // rest on ids that sort by time.
    std::sort(names.begin(), names.end(), std::greater<>());
    if (names.size() > count) names.resize(count);
    Json out = Json::array();
    for (const auto& name : names) {
        // Each record is read on its own, so a run with a missing or broken "run.json" still gets
        // a row and does not hide the others.
        try {
            const Json record = readJson((runs / name / "run.json").string());
            const Json* at = field(record, "startedAt");
            auto [verdict, summary] = _verdicted(record);
            out.push_back(Json{{"runId", name}, {"at", at && at->is_string() ? *at : Json("")}, {"verdict", verdict}, {"summary", summary}});
        } catch (...) {
            out.push_back(Json{{"runId", name}, {"at", ""}, {"verdict", "FAILED"}, {"summary", "no record of how it ended"}});
        }
    }
    return out;
}

std::string _stamp() {
    // Colons are not allowed in Windows file names, so a time such as "07:08:09.123" becomes
    // "07-08-09-123". The order of the parts stays, and `keepPrevious` relies on it to find the
    // oldest versions.
    std::string stamp = toLocalIso(systemClock().now());
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    std::replace(stamp.begin(), stamp.end(), '.', '-');
    return stamp;
}

std::string idFromName(std::string_view name) {
    const std::string lower = lowerUnicode(trimJs(name));
    std::string id;
    // Remembers that something unusable was passed, so a whole run of it becomes one "_" at the
    // next usable character.
    bool gap = false;
    for (char c : lower) {
        // Works on bytes: "Daily -- Report (v2)" gives "daily_report_v2", and both bytes of an
        // accented letter fall into the gap, so "Café" gives "caf".
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            if (gap) id += '_';
            id += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    if (gap) id += '_';
    // Underscores at either end are cut off, whether typed or made from a gap. A name with nothing
    // else in it gives an empty id, which `createRequest` refuses.
    const auto first = id.find_first_not_of('_');
    if (first == std::string::npos) return "";
    const auto last = id.find_last_not_of('_');
    return id.substr(first, last - first + 1);
}

std::string skeleton(std::string_view id, std::string_view title) {
    (void)id;  // the tool's name stays "scripts__<id>" as written: the bots see the pattern
    // The script reads "dry_run", the parameter `newManifest` declares, so a new script and its
    // manifest agree from the start; change them together.
    return "\"\"\"" + std::string(title) +
           "\n"
           "\n"
           "Called by a bot as the tool scripts__<id>. Its arguments arrive as params; what\n"
           "it returns is the reply: ok / halted / blocked, a one-line summary, counts,\n"
           "up to 20 items, and files for anything long.\n"
           "\"\"\"\n"
           "\n"
           "from velka_script import log, run\n"
           "\n"
           "\n"
           "def main(params, ctx):\n"
           "    dry_run = bool(params.get(\"dry_run\"))\n"
           "    log(\"starting\", \"(dry run)\" if dry_run else \"\")\n"
           "    # ... the work ...\n"
           "    return {\"ok\": True, \"summary\": \"nothing done yet\", \"counts\": {}, \"dry_run\": dry_run}\n"
           "\n"
           "\n"
           "if __name__ == \"__main__\":\n"
           "    run(main)\n";
}

Json newManifest(std::string_view id, std::string_view name) {
    Json param = Json{{"name", "dry_run"},
                      {"type", "boolean"},
                      {"description", "Work out what would change, change nothing"},
                      {"required", false}};
    // "entry" names the file `createRequest` writes beside this manifest, and "lock" starts as the
    // script's own id, so new scripts begin with different locks.
    return Json{{"version", 1},           {"id", id},           {"name", name},        {"description", ""},
                {"entry", "main.py"},     {"params", Json::array({param})},            {"env", Json::object()},
                {"plugins", Json::object()}, {"setEnv", Json::object()}, {"timeoutMinutes", 10},
                {"lock", id},             {"writes", false},    {"browser", false}};
}

}  // namespace script_requests

namespace {

using script_requests::bindRequest;
using script_requests::textAt;
using script_requests::createRequest;
using script_requests::fileRequest;
using script_requests::latestRequest;
using script_requests::listRequest;
using script_requests::loadRequest;
using script_requests::removeRequest;
using script_requests::runRequest;
using script_requests::saveRequest;
using script_requests::watchersRequest;
using script_requests::workflowsRequest;

asio::awaitable<Json> scriptsList(runners::RunnerParts parts, const Json&) { co_return listRequest(parts); }
asio::awaitable<Json> scriptsLoad(runners::RunnerParts parts, const Json& args) { co_return loadRequest(parts, textAt(args, 0)); }
asio::awaitable<Json> scriptsFile(runners::RunnerParts parts, const Json& args) { co_return fileRequest(parts, textAt(args, 0), textAt(args, 1)); }
asio::awaitable<Json> scriptsSave(runners::RunnerParts parts, const Json& args) {
    // The arguments are copied out before the first wait, so the request works on values of its
    // own and not on the caller's `args`.
    std::string id = textAt(args, 0);
    Json given = handlers::mapArg(args, 1);
    Json answer = co_await saveRequest(parts, std::move(id), std::move(given));
    co_return answer;
}
asio::awaitable<Json> scriptsCreate(runners::RunnerParts parts, const Json& args) {
    std::string name = textAt(args, 0);
    std::string title = textAt(args, 1);
    Json answer = co_await createRequest(parts, std::move(name), std::move(title));
    co_return answer;
}
asio::awaitable<Json> scriptsRemove(runners::RunnerParts parts, const Json& args) {
    std::string id = textAt(args, 0);
    Json answer = co_await removeRequest(parts, std::move(id));
    co_return answer;
}
asio::awaitable<Json> scriptsRun(runners::RunnerParts parts, const Json& args) { co_return runRequest(parts, textAt(args, 0), textAt(args, 1)); }
asio::awaitable<Json> workLatest(runners::RunnerParts parts, const Json&) { co_return latestRequest(parts); }
asio::awaitable<Json> workflowsList(runners::RunnerParts parts, const Json&) { co_return workflowsRequest(parts); }
asio::awaitable<Json> watchersList(runners::RunnerParts parts, const Json&) { co_return watchersRequest(parts); }
asio::awaitable<Json> workflowsBind(runners::RunnerParts parts, const Json& args) {
    std::string workflow = textAt(args, 0);
    std::string role = textAt(args, 1);
    std::string plugin = textAt(args, 2);
    Json answer = co_await bindRequest(parts, std::move(workflow), std::move(role), std::move(plugin));
    co_return answer;
}

}  // namespace

void registerScriptHandlers(handlers::RequestTable& table, runners::RunnerParts parts) {
    using Request = asio::awaitable<Json> (*)(runners::RunnerParts parts, const Json& args);
    // `parts` is copied into each handler, but it holds references: the store, the runners and the
    // plug-in sessions must outlive the table.
    auto bind = [&table, parts](std::string name, Request request) {
        // The session is not used, so a request gets the same treatment whichever session sends
        // it.
        table.register_(std::move(name), [parts, request](const Json& args, const Session&) { return request(parts, args); });
    };
    bind("scripts:list", scriptsList);
    bind("scripts:load", scriptsLoad);
    bind("scripts:file", scriptsFile);
    bind("scripts:save", scriptsSave);
    bind("scripts:create", scriptsCreate);
    bind("scripts:remove", scriptsRemove);
    bind("scripts:run", scriptsRun);
    bind("work:latest", workLatest);
    bind("workflows:list", workflowsList);
    bind("watchers:list", watchersList);
    bind("workflows:bind", workflowsBind);
}

}  // namespace velka
