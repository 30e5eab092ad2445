#include "history/history.hpp"

#include "store/data_root.hpp"
#include "base/json.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/text.hpp"

#include <filesystem>

namespace velka {

namespace {

std::string historyPath() { return (std::filesystem::path(dataDirectory()) / ".history.json").string(); }

}  // namespace

std::vector<std::string> loadHistory() {
    try {
        return textsOf(parseJson(readTextFile(historyPath())));
    } catch (...) {
        return {};
    }
}

void addHistory(std::string_view line) {
    try {
        std::string trimmed = trimJs(line);
        if (trimmed.empty()) return;
        std::vector<std::string> lines = loadHistory();
        if (!lines.empty() && lines.back() == trimmed) return;
        lines.push_back(std::move(trimmed));
        if (lines.size() > kHistoryLimit) lines.erase(lines.begin(), lines.end() - kHistoryLimit);
        layout::ensureDirectory(dataDirectory());
        // Compact, with no final line break; whole through a temporary file, so a crash
        // keeps the earlier lines.
        writeFileAtomic(historyPath(), dumpCompact(toJsonList(lines)));
    } catch (...) {
        // A line that cannot be stored is lost alone.
    }
}

}  // namespace velka
