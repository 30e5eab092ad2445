#include "model/blocks.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"

#include <algorithm>
#include <optional>

namespace velka {

namespace {

const Regex& bulletPattern() {
    static const Regex r = Regex::constant(R"(^\s*[-*•]\s+(.*\S.*)$)");
    return r;
}
const Regex& numberedPattern() {
    static const Regex r = Regex::constant(R"(^\s*\d{1,3}[.)]\s+(.*\S.*)$)");
    return r;
}
const Regex& bareCounterPattern() {
    static const Regex r = Regex::constant(R"(^\d{1,3}[.)]?\s+)");
    return r;
}
const Regex& markdownImagePattern() {
    static const Regex r = Regex::constant(R"(^!\[[^\]]*\]\(\s*(\S+)\s*\)$)");
    return r;
}
const Regex& imagePathPattern() {
    static const Regex r = Regex::constant(R"(\.(jpe?g|png|webp|gif|avif)$)", RegexFlags{.ignoreCase = true});
    return r;
}
const Regex& dashRulePattern() {
    static const Regex r = Regex::constant(R"(^-{3,}$)");
    return r;
}
const Regex& ruleCellPattern() {
    static const Regex r = Regex::constant(R"(^:?-{2,}:?$)");
    return r;
}
const Regex& counterCellPattern() {
    static const Regex r = Regex::constant(R"(^\d{1,3}\.?$)");
    return r;
}

bool hasWhiteSpace(std::string_view text) {
    const std::u16string units = toUtf16(text);
    return std::any_of(units.begin(), units.end(), [](char16_t u) { return isJsWhiteSpace(u); });
}

// A pipe that no backslash stands before.
bool unescapedPipeAt(std::string_view text, std::size_t i) { return text[i] == '|' && (i == 0 || text[i - 1] != '\\'); }

struct Marker {
    bool numbered = false;
    std::string text;
};

std::optional<Marker> markerOf(std::string_view line) {
    if (auto m = bulletPattern().search(line)) return Marker{false, trimJs(*m->groups[1])};
    if (auto m = numberedPattern().search(line)) return Marker{true, trimJs(*m->groups[1])};
    return std::nullopt;
}

std::optional<std::string> lonePhoto(std::string_view line, const std::optional<Marker>& marker) {
    const std::string trimmed = trimJs(line);
    if (trimmed.empty()) return std::nullopt;
    std::string candidate;
    if (marker) {
        candidate = marker->text;
    } else if (auto counter = bareCounterPattern().search(trimmed)) {
        candidate = trimmed.substr(counter->end);
    } else {
        candidate = trimmed;
    }
    candidate = trimJs(candidate);
    if (auto image = markdownImagePattern().search(candidate)) candidate = *image->groups[1];
    if (hasWhiteSpace(candidate) || !isPhoto(candidate)) return std::nullopt;
    return candidate;
}

using Cells = std::vector<std::string>;

std::optional<Cells> cellsOf(std::string_view line) {
    if (line.find('|') == std::string_view::npos) return std::nullopt;
    std::string t = trimJs(line);
    const bool closed = t.size() > 1 && t.front() == '|' && unescapedPipeAt(t, t.size() - 1);
    if (!t.empty() && t.front() == '|') t.erase(0, 1);
    if (!t.empty() && unescapedPipeAt(t, t.size() - 1)) t.pop_back();
    Cells cells;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && !unescapedPipeAt(t, i)) continue;
        cells.push_back(trimJs(replaceAll(std::string_view(t).substr(from, i - from), "\\|", "|")));
        from = i + 1;
    }
    if ((closed && !cells.empty()) || (!closed && cells.size() >= 2)) return cells;
    return std::nullopt;
}

bool allRuleCells(const Cells& cells) {
    return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return ruleCellPattern().test(c); });
}

// What each line is, worked out once: the scans below look at lines many times.
struct Line {
    std::string_view text;
    std::optional<Marker> marker;
    std::optional<std::string> photo;
    std::optional<Cells> cells;
    bool rule = false;
};

std::vector<Line> classify(std::string_view text) {
    std::vector<Line> lines;
    std::size_t from = 0;
    while (true) {
        const auto end = text.find('\n', from);
        Line line;
        line.text = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        line.marker = markerOf(line.text);
        line.photo = lonePhoto(line.text, line.marker);
        line.cells = cellsOf(line.text);
        line.rule = line.cells ? allRuleCells(*line.cells) : dashRulePattern().test(trimJs(line.text));
        lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    return lines;
}

struct Found {
    Block block;
    std::size_t next = 0;
};

std::optional<Found> photosAt(const std::vector<Line>& lines, std::size_t i) {
    PhotosBlock strip;
    std::size_t j = i;
    while (j < lines.size() && lines[j].photo) strip.photos.push_back(*lines[j++].photo);
    if (strip.photos.empty()) return std::nullopt;
    return Found{std::move(strip), j};
}

std::optional<Found> listAt(const std::vector<Line>& lines, std::size_t i) {
    if (!lines[i].marker) return std::nullopt;
    const bool numbered = lines[i].marker->numbered;
    ListBlock list{numbered, {}};
    std::size_t j = i;
    while (j < lines.size() && lines[j].marker && lines[j].marker->numbered == numbered)
        list.items.push_back(lines[j++].marker->text);
    if (list.items.size() < 2) return std::nullopt;
    return Found{std::move(list), j};
}

std::optional<std::pair<TableBlock, std::size_t>> tableAt(const std::vector<Line>& lines, std::size_t i) {
    if (!lines[i].cells || lines[i].rule) return std::nullopt;
    TableBlock table;
    table.header = *lines[i].cells;
    const std::size_t width = table.header.size();
    std::size_t j = i + 1;
    const bool ruled = j < lines.size() && lines[j].rule;
    if (ruled) ++j;
    for (; j < lines.size() && lines[j].cells && !allRuleCells(*lines[j].cells); ++j) {
        // An unruled table needs rows of one width; the first row that differs settles it.
        if (!ruled && lines[j].cells->size() != width) return std::nullopt;
        table.rows.push_back(*lines[j].cells);
    }
    if (table.rows.empty()) return std::nullopt;
    for (Cells& row : table.rows) {
        if (row.size() > width) {
            const std::size_t keep = width == 0 ? 0 : width - 1;
            std::string last;
            for (std::size_t k = keep; k < row.size(); ++k) last += (k == keep ? "" : " | ") + row[k];
            row.resize(keep);
            row.push_back(std::move(last));
        } else if (row.size() < width) {
            row.resize(width);
        }
    }
    return std::make_pair(std::move(table), j);
}

std::optional<PhotosBlock> tablePhotos(const TableBlock& table) {
    auto cellAt = [](const Cells& row, std::size_t column) {
        return column < row.size() ? trimJs(row[column]) : std::string();
    };
    for (std::size_t column = 0; column < table.header.size(); ++column) {
        PhotosBlock strip;
        bool qualifies = true;
        for (const Cells& row : table.rows) {
            const std::string link = cellAt(row, column);
            if (!isPhoto(link)) {
                qualifies = false;
                break;
            }
            for (std::size_t other = 0; other < table.header.size() && qualifies; ++other)
                if (other != column && !counterCellPattern().test(cellAt(row, other))) qualifies = false;
            if (!qualifies) break;
            strip.photos.push_back(link);
        }
        if (qualifies) return strip;
    }
    return std::nullopt;
}

}  // namespace

bool isPhoto(std::string_view text) {
    const auto uri = parseUri(trimJs(text));
    if (!uri || !uri->isAbsolute() || uri->host.empty() || uri->scheme != "https") return false;
    return imagePathPattern().test(uri->path);
}

std::vector<Block> readBlocks(std::string_view text) {
    const std::vector<Line> lines = classify(text);
    std::vector<Block> blocks;
    std::vector<std::string_view> pending;
    auto flush = [&] {
        std::string joined;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            if (k > 0) joined += '\n';
            joined += pending[k];
        }
        pending.clear();
        std::string trimmed = trimJs(joined);
        if (!trimmed.empty()) blocks.push_back(TextBlock{std::move(trimmed)});
    };

    std::size_t i = 0;
    while (i < lines.size()) {
        std::optional<Found> found = photosAt(lines, i);
        if (!found) {
            if (auto table = tableAt(lines, i)) {
                if (auto strip = tablePhotos(table->first))
                    found = Found{std::move(*strip), table->second};
                else
                    found = Found{std::move(table->first), table->second};
            }
        }
        if (!found) found = listAt(lines, i);
        if (!found) {
            pending.push_back(lines[i].text);
            ++i;
            continue;
        }
        flush();
        blocks.push_back(std::move(found->block));
        i = found->next;
    }
    flush();
    return blocks;
}

}  // namespace velka
