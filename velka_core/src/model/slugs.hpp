#pragma once
// Slug ids made from names, shared by roles, bots, skills and plug-ins.

#include <string>
#include <string_view>
#include <vector>

namespace velka {

// Every run of characters other than "a" to "z" and "0" to "9" turned into one "-".
// Works on UTF-8 bytes: a character outside ASCII is never a letter or digit here.
std::string dashRuns(std::string_view text);

// `base` when it is not taken, else the first of base-2, base-3, ... that is not.
std::string uniqueWithSuffix(const std::string& base, const std::vector<std::string>& taken);

// A unique slug id for a name: Unicode lower case, trimmed, runs of other characters as
// "-", one "-" dropped at each end, "item" when nothing is left.
std::string idFrom(std::string_view name, const std::vector<std::string>& existingIds);

}  // namespace velka
