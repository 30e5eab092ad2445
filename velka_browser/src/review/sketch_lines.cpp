/*
 * Maps line numbers of a numbered sketch to css targets. lineTarget picks a ready-made selector by
 * number, then has _tooParticular compare it with the words _wordsOn finds on the same line, and
 * falls back to the structural path when the selector embeds them. The lists and the sketch in
 * SketchLists must therefore share one numbering, with entry N belonging to line [N].
 */
#include "review/sketch_lines.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "review/value_shapes.hpp"

#include <vector>

namespace velka::review {

std::string _wordsOn(std::string_view sketch, std::int64_t n) {
    // The closing bracket and space are part of the prefix, so looking for 1 does not stop at
    // [12].
    const std::string start = "[" + std::to_string(n) + "] ";
    std::size_t at = 0;
    while (at <= sketch.size()) {
        const std::size_t end = std::min(sketch.find('\n', at), sketch.size());
        const std::string_view line = sketch.substr(at, end - at);
        if (line.starts_with(start)) {
            const std::string trimmed = trimJsEnd(line);
            if (trimmed.size() < 2 || trimmed.back() != '"') return "";
            // Searching from before the final mark finds its partner: a line ending in "$40" gives
            // $40.
            const std::size_t open = trimmed.rfind('"', trimmed.size() - 2);
            if (open == std::string::npos) return "";
            return trimmed.substr(open + 1, trimmed.size() - open - 2);
        }
        at = end + 1;
    }
    return "";
}

std::optional<std::string> _at(const std::vector<std::string>& list, std::int64_t n) {
    if (n < 0 || n >= static_cast<std::int64_t>(list.size())) return std::nullopt;
    const std::string& entry = list[static_cast<std::size_t>(n)];
    if (entry.empty()) return std::nullopt;
    return entry;
}

bool readsAsAValue(std::string_view text) {
    static const std::vector<Regex> shapes = [] {
        std::vector<Regex> built;
        for (const ValueShape& shape : kValueShapes) built.push_back(Regex::constant(shape.pattern, {.ignoreCase = shape.ignoreCase}));
        return built;
    }();
    for (const Regex& shape : shapes)
        if (shape.test(text)) return true;
    return false;
}

bool _tooParticular(std::string_view selector, std::string_view words) {
    if (readsAsAValue(selector)) return true;
    static const Regex blanks = Regex::constant(R"(\s+)");
    const std::string collapsed = trimJs(blanks.replace(words, " "));
    // Very short words would turn up in selectors by chance, and empty words would be found in
    // every one.
    if (utf16Length(collapsed) < 3) return false;
    if (selector.find(collapsed) != std::string_view::npos) return true;
    if (utf16Length(collapsed) <= 12) return false;
    // Longer words are looked for by their first 12 UTF-16 units, so a selector holding a
    // shortened label is still caught: "Oak dining chair" is searched as "Oak dining c".
    return selector.find(utf16Cut(collapsed, 12)) != std::string_view::npos;
}

std::optional<Target> lineTarget(std::int64_t n, bool many, const SketchLists& lists) {
    std::optional<std::string> chosen = many ? _at(lists.wide, n) : std::nullopt;
    if (!chosen) chosen = _at(lists.handles, n);
    std::string selector = chosen.value_or("");
    // The path replaces a selector that failed the test; with no path at N the selector is kept,
    // since a particular target still finds the recorded element.
    if (_tooParticular(selector, _wordsOn(lists.sketch, n)))
        if (auto path = _at(lists.paths, n)) selector = *path;
    if (selector.empty()) return std::nullopt;
    return Target{.kind = TargetKind::css, .value = std::move(selector), .matched = 1};
}

ExtractRead readOf(std::string_view text) {
    if (text == "html") return {ExtractReadKind::html, std::nullopt};
    if (text.starts_with("attr:")) return {ExtractReadKind::attr, std::string(text.substr(5))};
    return {};
}

}  // namespace velka::review
