/*
 * Writes whole numbers as base-36 text, and builds fixed-length random text from one generator
 * shared by all callers behind a lock.
 */
#include "base/base36.hpp"

#include <mutex>
#include <random>

namespace velka {

std::string base36(std::int64_t value) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    bool negative = value < 0;
    // Work on the magnitude as unsigned so the smallest integer has one too.
    std::uint64_t rest = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits;
    // The loop runs at least once, so 0 gives "0"; 46 gives "a" and then "1" in front, "1a".
    do {
        digits.insert(digits.begin(), kDigits[rest % 36]);
        rest /= 36;
    } while (rest != 0);
    return negative ? "-" + digits : digits;
}

std::string randomBase36(unsigned bits, std::size_t digits) {
    static std::mutex guard;
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t drawn = 0;
    {
        std::lock_guard lock(guard);
        drawn = generator();
    }
    // Shifting by 64 or more would be undefined, so large widths keep 63 bits instead.
    if (bits < 63) drawn &= (std::uint64_t{1} << bits) - 1;
    else drawn >>= 1;  // stays a non-negative whole number
    std::string out = base36(static_cast<std::int64_t>(drawn));
    // With 4 digits, "1a" becomes "001a".
    if (out.size() < digits) out.insert(0, digits - out.size(), '0');
    return out.substr(0, digits);
}

}  // namespace velka
