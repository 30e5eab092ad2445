/*
 * Turns a name into an id of lower-case ASCII letters, digits and dashes, numbered when that id is
 * already taken.
 */
#include "model/slugs.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace velka {

namespace {

bool isSlugCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// Capitals count as other characters and become dashes, so idFrom lowers the name first.
std::string dashRuns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (char c : text) {
        if (isSlugCharacter(c)) {
            out.push_back(c);
            inRun = false;
        } else if (!inRun) {
            out.push_back('-');
            inRun = true;
        }
    }
    return out;
}

std::string uniqueWithSuffix(const std::string& base, const std::vector<std::string>& taken) {
    if (!contains(taken, base)) return base;
    // With "review" and "review-2" taken, the result is "review-3".
    for (long long n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!contains(taken, candidate)) return candidate;
    }
}

std::string idFrom(std::string_view name, const std::vector<std::string>& existingIds) {
    std::string slug = dashRuns(trimJs(lowerUnicode(name)));
    // Each run is one dash by now, so one removal per end is enough: "QA / Test!" becomes
    // "qa-test-", then "qa-test".
    if (!slug.empty() && slug.front() == '-') slug.erase(0, 1);
    if (!slug.empty() && slug.back() == '-') slug.pop_back();
    if (slug.empty()) slug = "item";
    return uniqueWithSuffix(slug, existingIds);
}

}  // namespace velka
