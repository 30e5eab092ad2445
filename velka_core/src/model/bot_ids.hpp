#pragma once
// The id a new bot gets from its name. The engine and the application both make bots, so
// both make their ids by this one rule.

#include <set>
#include <string>
#include <string_view>

namespace velka {

// The name in lower case with every run of characters other than "a"-"z" and "0"-"9" turned
// into "-", leading and trailing "-" removed, "bot" when nothing is left; made unique among
// `taken` with "-2", "-3" and so on.
std::string botIdFor(std::string_view name, const std::set<std::string>& taken);

}  // namespace velka
