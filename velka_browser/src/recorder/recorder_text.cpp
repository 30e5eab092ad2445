/*
 * Puts page text on one line with single spaces, and reads JSON lists so that a bad item keeps its
 * place.
 */
#include "recorder/recorder_text.hpp"

#include "base/text.hpp"

namespace velka::browser {

std::string collapseWhiteSpace(std::string_view text) {
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = true;
            continue;
        }
        // A space is written once a further character follows, so " a \n b " becomes "a b" with no
        // space at either end.
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return trimJs(out);
}

std::optional<std::vector<std::string>> textListOrNone(const Json& object, std::string_view key) {
    const Json& value = valueAt(object, key);
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : value) out.push_back(item.is_string() ? item.get<std::string>() : std::string());
    return out;
}

}  // namespace velka::browser
