#pragma once
// Running the board's scripts. For now only the stamp helper the work history shares.

#include <cstdint>
#include <string>

namespace velka::scripts_exec {

// The decimal text of `n`, padded on the left with "0" to at least two characters
// ("7" gives "07", "2026" stays "2026"). Never fails.
std::string _two(std::int64_t n);

}  // namespace velka::scripts_exec
