#pragma once
// The lines the person typed into the chat's message field, kept in the data folder's
// ".history.json" (oldest first, at most 500) so every window can step back through them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

inline constexpr std::size_t kHistoryLimit = 500;

// The stored lines, oldest first; empty when the file is missing or unreadable. Never throws.
std::vector<std::string> loadHistory(const std::string& dataFolder);
// Stores the trimmed line unless it is empty or equals the last one. Never throws.
void addHistory(const std::string& dataFolder, std::string_view line);
// Rewrites the stored lines through `clean` (a secret typed into the chat is in them too); a
// file that is not a list of lines has its bytes rewritten through `cleanBytes`. Writes only
// when that changes something; nothing when there is no file. Throws FileError when the file
// cannot be read or written.
void rewriteHistory(const std::string& dataFolder, const std::function<std::string(const std::string&)>& clean,
                    const std::function<std::string(const std::string&)>& cleanBytes);

}  // namespace velka
