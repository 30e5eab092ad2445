#pragma once
// Whether a detail the board asks a person for is a secret, to be typed hidden and kept
// in the vault.

#include <string_view>

namespace velka {

// True when the name reads as a secret, or the label does and it does not ask whose
// account or which user the secret acts for.
bool looksSecret(std::string_view label, std::string_view name);

}  // namespace velka
