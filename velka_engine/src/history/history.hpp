#pragma once
// The lines the person typed into the chat's message field, kept in the data folder's
// ".history.json" (oldest first, at most 500) so every window can step back through them.

#include <string>
#include <string_view>
#include <vector>

namespace velka {

inline constexpr std::size_t kHistoryLimit = 500;

// The stored lines, oldest first; empty when the file is missing or unreadable. Never throws.
std::vector<std::string> loadHistory();
// Stores the trimmed line unless it is empty or equals the last one. Never throws.
void addHistory(std::string_view line);

}  // namespace velka
