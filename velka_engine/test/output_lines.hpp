#pragma once
// A child's output read line by line, and lines expected in order within it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka::testing {

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A child's answer without its line ending.
inline std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The expected lines appear in this order, perhaps with others between them.
inline ::testing::AssertionResult hasLinesInOrder(const std::string& text, const std::vector<std::string>& expected) {
    auto lines = linesOf(text);
    std::size_t at = 0;
    for (const auto& line : expected) {
        while (at < lines.size() && lines[at] != line) ++at;
        if (at == lines.size()) return ::testing::AssertionFailure() << "no line \"" << line << "\" in order in:\n" << text;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace velka::testing
