#pragma once
// Sealing a text for this machine's user (to remember the vault's passphrase). This system
// has no such sealing: both directions yield nothing, so nothing is ever remembered.

#include <optional>
#include <string>
#include <string_view>

namespace velka::secure_store {

std::optional<std::string> sealLocally(std::string_view text);
std::optional<std::string> unsealLocally(std::string_view sealed);

}  // namespace velka::secure_store
