/*
 * Upper-cases the first code point alone; the full mapping may lengthen the text, as "ßa" becomes
 * "SSa".
 */
#include "base/sentence.hpp"

#include "base/text.hpp"

namespace velka {

std::string capitalFirst(std::string_view text) {
    if (text.empty()) return std::string();
    std::size_t end = 0;
    nextCodePoint(text, end);
    return upperUnicode(text.substr(0, end)) + std::string(text.substr(end));
}

}  // namespace velka
