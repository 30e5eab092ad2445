/*
 * Keeps one JSON array of typed lines on disk and nothing in memory, so each call goes back to the
 * file. Adding a line reads the whole list, appends to it and writes it all back; reading and
 * adding both swallow their errors. Rewriting lets a file error out to its caller, which has to
 * handle it.
 */
#include "history/history.hpp"

#include "base/json.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/text.hpp"

#include <filesystem>

namespace velka {

std::vector<std::string> loadHistory(const std::string& dataFolder) {
    try {
        return textsOf(parseJson(readTextFile(layout::historyPath(dataFolder))));
    } catch (...) {
        return {};
    }
}

void addHistory(const std::string& dataFolder, std::string_view line) {
    try {
        std::string trimmed = trimJs(line);
        if (trimmed.empty()) return;
        std::vector<std::string> lines = loadHistory(dataFolder);
        // Only the last line is compared, so the sequence a, b, a is stored in full.
        if (!lines.empty() && lines.back() == trimmed) return;
        lines.push_back(std::move(trimmed));
        // With 501 lines the erase stops 500 before the end, so just the oldest one goes.
        if (lines.size() > kHistoryLimit) lines.erase(lines.begin(), lines.end() - kHistoryLimit);
        layout::ensureDirectory(dataFolder);
        // Compact, with no final line break; whole through a temporary file, so a crash
        // keeps the earlier lines.
        writeFileAtomic(layout::historyPath(dataFolder), dumpCompact(toJsonList(lines)));
    } catch (...) {
        // A line that cannot be stored is lost alone.
    }
}

void rewriteHistory(const std::string& dataFolder, const std::function<std::string(const std::string&)>& clean,
                    const std::function<std::string(const std::string&)>& cleanBytes) {
    const std::string path = layout::historyPath(dataFolder);
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) return;
    const std::string bytes = readTextFile(path);
    std::string cleaned;
    if (auto lines = tryParseJson(bytes); lines && lines->is_array()) {
        Json redacted = Json::array();
        // Entries that are not strings pass through untouched, so the comparison below sees only
        // what `clean` altered.
        for (const auto& line : *lines) redacted.push_back(line.is_string() ? Json(clean(line.get<std::string>())) : line);
        if (redacted == *lines) return;
        cleaned = dumpCompact(redacted);
    } else {
        cleaned = cleanBytes(bytes);
        if (cleaned == bytes) return;
    }
    writeFileAtomic(path, cleaned);
}

}  // namespace velka
