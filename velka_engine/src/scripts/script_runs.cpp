#include "scripts/script_runs.hpp"

#include "base/iso_time.hpp"
#include "platform/platform.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <vector>

namespace velka {

namespace fs = std::filesystem;

namespace {

// Beyond this many bytes from its end, a log's last lines are not looked for: a reply shows
// a few thousand characters at most.
constexpr long kTailBytes = 256 * 1024;

std::string threeDigits(int n) {
    std::string text = std::to_string(n);
    return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
}

}  // namespace

std::string runStamp(Instant at) {
    const LocalTime t = toLocal(at);
    return std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + "-" + twoDigits(t.hour) +
           "-" + twoDigits(t.minute) + "-" + twoDigits(t.second) + "-" + threeDigits(t.microsecond / 1000);
}

std::string makeRunFolder(const std::string& runsFolder, Instant at) {
    layout::ensureDirectory(runsFolder);
    for (Instant stamp = at;; stamp += std::chrono::milliseconds(1)) {
        const std::string folder = (fs::path(runsFolder) / runStamp(stamp)).string();
        const int error = platform::makeNewOwnFolder(folder);
        if (error == 0) return folder;
        if (error != EEXIST) throw FileError("could not create " + folder + ": " + std::strerror(error));
    }
}

Json RunRecord::toJson() const {
    Json out = Json::object();
    out["runId"] = runId;
    out["scriptId"] = scriptId;
    out["startedAt"] = startedAt;
    out["finishedAt"] = finishedAt;
    out["exitCode"] = exitCode ? Json(*exitCode) : Json(nullptr);
    out["timedOut"] = timedOut;
    out["params"] = params;
    out["result"] = result ? result->toJson() : Json(nullptr);
    return out;
}

void writeRunRecord(const std::string& runFolder, const RunRecord& record) {
    writeFileAtomic((fs::path(runFolder) / "run.json").string(),
                    record.toJson().dump(2, ' ', false, Json::error_handler_t::replace));
}

std::string _tail(const std::string& logPath) {
    // The child may have left something else than a file under the log's name.
    std::FILE* in = platform::openRegularFile(logPath);
    if (!in) return "";
    std::string text;
    if (std::fseek(in, 0, SEEK_END) == 0) {
        const long size = std::ftell(in);
        const long from = std::max<long>(0, size - kTailBytes);
        if (size >= 0 && std::fseek(in, from, SEEK_SET) == 0) {
            text.resize(static_cast<std::size_t>(size - from));
            text.resize(std::fread(text.data(), 1, text.size(), in));
        }
    }
    std::fclose(in);

    // The last lines of a split on "\n" are what follows the last so many line breaks.
    std::size_t breaks = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] != '\n') continue;
        if (++breaks == kTailLines) return text.substr(i + 1);
    }
    return text;
}

void _prune(const std::string& runsFolder) {
    try {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(runsFolder)) names.push_back(entry.path().filename().string());
        if (names.size() <= kRunsKept) return;
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i + kRunsKept < names.size(); ++i) fs::remove_all(fs::path(runsFolder) / names[i]);
    } catch (...) {
        // Old runs are kept a little longer; the next run prunes again.
    }
}

}  // namespace velka
