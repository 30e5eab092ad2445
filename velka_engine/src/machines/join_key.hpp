#pragma once
// The board's join key: the secret a machine on the board's list must say in its hello to be
// let in. Kept in the data folder's ".join-key", readable by this account only, and never
// printed or logged.

#include <string>
#include <string_view>

namespace velka {

// The key of ".join-key"; a missing file, or one that does not hold a key, gets a new key of
// 32 random bytes as base64url text on one line, written owner-only from its first byte.
// Throws FileError when the key can be neither read nor written.
std::string ensureJoinKey(const std::string& dataFolder);

// Whether `given` is the key, compared in constant time; false for an empty key.
bool joinKeyMatches(std::string_view key, std::string_view given);

}  // namespace velka
