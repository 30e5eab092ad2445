#include "base/redact.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <utility>

namespace velka {

std::string redactValues(std::string_view text, const std::vector<std::string>& values, std::string_view mark) {
    std::vector<std::string_view> wanted;
    for (const auto& value : values)
        if (utf16Length(value) >= kShortestHidden) wanted.push_back(value);
    if (wanted.empty() || text.empty()) return std::string(text);

    // Every stretch an occurrence covers, then the stretches that overlap joined, so a value
    // that shares bytes with another is hidden with it instead of leaving its tail behind.
    std::vector<std::pair<std::size_t, std::size_t>> covered;
    for (const auto value : wanted)
        for (auto at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1))
            covered.emplace_back(at, at + value.size());
    if (covered.empty()) return std::string(text);
    std::sort(covered.begin(), covered.end());

    std::string out;
    out.reserve(text.size());
    std::size_t written = 0;
    for (std::size_t i = 0; i < covered.size();) {
        const std::size_t start = covered[i].first;
        std::size_t end = covered[i].second;
        for (++i; i < covered.size() && covered[i].first < end; ++i) end = std::max(end, covered[i].second);
        out.append(text.substr(written, start - written));
        out.append(mark);
        written = end;
    }
    out.append(text.substr(written));
    return out;
}

}  // namespace velka
