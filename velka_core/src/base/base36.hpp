#pragma once
// Base-36 numbers (digits "0"-"9" then "a"-"z") and the random base-36 ends of fresh ids.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velka {

// The number in base 36, lower case, with a leading "-" when it is negative.
std::string base36(std::int64_t value);

// A random whole number below 2^`bits` in base 36, padded on the left with "0" to `digits`
// characters and cut to its first `digits`. Ids only need to differ, not to be unguessable;
// safe from any thread.
std::string randomBase36(unsigned bits, std::size_t digits);

}  // namespace velka
