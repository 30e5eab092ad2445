/*
 * Turns integers into zero-padded decimal text.
 */
#include "scripts_exec.hpp"

namespace velka::scripts_exec {

std::string _two(std::int64_t n) {
    std::string digits = std::to_string(n);
    // A minus sign counts, so -5 stays "-5".
    return digits.size() < 2 ? "0" + digits : digits;
}

}  // namespace velka::scripts_exec
