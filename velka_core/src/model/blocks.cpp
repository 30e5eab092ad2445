#include "model/blocks.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <optional>

namespace velka {

namespace {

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
const Regex& ruleCellPattern() {
    static const Regex r = Regex::constant(R"(^:?-{2,}:?$)");
    return r;
}
const Regex& counterCellPattern() {
    static const Regex r = Regex::constant(R"(^\d{1,3}\.?$)");
    return r;
}


// Decodes the code point at byte `i` and moves past it; an invalid byte reads as U+FFFD.
bool hasWhiteSpace(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (isJsWhiteSpace(nextCodePoint(text, i))) return true;
    return false;
}

// Three or more dashes and nothing else: a rule line without pipes.
bool isDashRule(std::string_view text) {
    return text.size() >= 3 && text.find_first_not_of('-') == std::string_view::npos;
}

// A pipe that no backslash stands before.
bool unescapedPipeAt(std::string_view text, std::size_t i) { return text[i] == '|' && (i == 0 || text[i - 1] != '\\'); }

struct Marker {
    bool numbered = false;
    std::string text;
};


// The byte after the run of white space that starts at `i`.
std::size_t skipWhiteSpace(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        std::size_t next = i;
        if (!isJsWhiteSpace(nextCodePoint(text, next))) break;
        i = next;
    }
    return i;
}

// What follows a list marker at byte `i`: white space, then text that has a character other
// than white space and no line terminator (a carriage return left at the end keeps a line from
// being an item). Scanned once by hand: the same rule as a pattern ending in "(.*\S.*)$"
// backtracks over the whole line for every character when the line ends in a terminator,
// which made a long line cost the square of its length.
std::optional<std::string> itemAfter(std::string_view line, std::size_t i) {
    std::size_t next = i;
    if (i >= line.size() || !isJsWhiteSpace(nextCodePoint(line, next))) return std::nullopt;
    i = skipWhiteSpace(line, next);
    if (i == line.size()) return std::nullopt;
    const std::string_view text = line.substr(i);
    for (std::size_t k = 0; k < text.size();)
        if (isLineTerminator(nextCodePoint(text, k))) return std::nullopt;
    return trimJs(text);
}

// A bulleted item ("-", "*" or "•" after optional white space) or a numbered one (one to
// three ASCII digits and "." or ")"), each followed by white space and its text.
std::optional<Marker> markerOf(std::string_view line) {
    const std::size_t i = skipWhiteSpace(line, 0);
    if (i == line.size()) return std::nullopt;
    std::size_t next = i;
    const char32_t mark = nextCodePoint(line, next);
    if (mark == U'-' || mark == U'*' || mark == U'•') {
        if (auto item = itemAfter(line, next)) return Marker{false, std::move(*item)};
        return std::nullopt;
    }
    std::size_t digits = 0;
    while (i + digits < line.size() && isAsciiDigit(line[i + digits])) ++digits;
    if (digits < 1 || digits > 3 || i + digits == line.size()) return std::nullopt;
    const char after = line[i + digits];
    if (after != '.' && after != ')') return std::nullopt;
    if (auto item = itemAfter(line, i + digits + 1)) return Marker{true, std::move(*item)};
    return std::nullopt;
}

std::optional<std::string> lonePhoto(std::string_view line, const std::optional<Marker>& marker) {
    const std::string trimmed = trimJs(line);
    if (trimmed.empty()) return std::nullopt;
    std::string candidate;
    if (marker) {
        candidate = marker->text;
    } else if (auto counter = isAsciiDigit(trimmed.front()) ? bareCounterPattern().search(trimmed) : std::nullopt) {
        candidate = trimmed.substr(counter->end);
    } else {
        candidate = trimmed;
    }
    candidate = trimJs(candidate);
    if (auto image = candidate.starts_with("![") ? markdownImagePattern().search(candidate) : std::nullopt)
        candidate = *image->groups[1];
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
        line.rule = line.cells ? allRuleCells(*line.cells) : isDashRule(trimJs(line.text));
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

// `noTableBefore`: the line before which no table can start, as a failed search found; moved
// on when this search fails on a row of another width.
std::optional<std::pair<TableBlock, std::size_t>> tableAt(const std::vector<Line>& lines, std::size_t i,
                                                          std::size_t& noTableBefore) {
    if (i < noTableBefore || !lines[i].cells || lines[i].rule) return std::nullopt;
    const std::size_t width = lines[i].cells->size();
    std::size_t j = i + 1;
    const bool ruled = j < lines.size() && lines[j].rule;
    if (ruled) ++j;
    std::size_t end = j;
    while (end < lines.size() && lines[end].cells && !allRuleCells(*lines[end].cells)) {
        // An unruled table needs rows of one width; the first row that differs settles it. Each
        // line before that row has the header's width and no rule after it, so a table tried
        // from any of them fails on the same row: they are not tried again, which keeps a long
        // run of such lines from costing the square of its length.
        if (!ruled && lines[end].cells->size() != width) {
            noTableBefore = end;
            return std::nullopt;
        }
        ++end;
    }
    TableBlock table;
    table.header = *lines[i].cells;
    for (; j < end; ++j) table.rows.push_back(*lines[j].cells);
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
    std::size_t noTableBefore = 0;
    while (i < lines.size()) {
        std::optional<Found> found = photosAt(lines, i);
        if (!found) {
            if (auto table = tableAt(lines, i, noTableBefore)) {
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
