#pragma once

#include <string>
#include <string_view>

namespace velka {

// The text with its first character upper-cased (full Unicode mapping) and the rest as it is: a
// line told to the person on its own begins with a capital, whatever the sentence it was made
// from began with (the board's failures begin in lower case because they are also read after
// "Could not …: ").
std::string capitalFirst(std::string_view text);

}  // namespace velka
