/*
 * Both functions ignore their argument and return an empty optional for every text.
 */
#include "store/secure_store.hpp"

namespace velka::secure_store {

std::optional<std::string> sealLocally(std::string_view) { return std::nullopt; }
std::optional<std::string> unsealLocally(std::string_view) { return std::nullopt; }

}  // namespace velka::secure_store
