#include "model/secrets.hpp"

#include "base/regex.hpp"

namespace velka {

namespace {

const Regex& secretWords() {
    static const Regex pattern = Regex::constant(
        R"((^|[^a-z])(secret|password|passphrase|token|auth|credential|pwd|pat)([^a-z]|$)|api[\s_-]?key|private[\s_-]?key|\bkey\b)",
        RegexFlags{.ignoreCase = true});
    return pattern;
}

// A label that asks who the secret belongs to asks for an identity, not a secret.
const Regex& identityWords() {
    static const Regex pattern = Regex::constant(
        R"(\b(login\s*name|user\s?name|account\s*(name|id)|which\s+(account|org|organisation|organization|owner|user)|whose\s+account|who\s+it\s+acts?\s+as)\b)",
        RegexFlags{.ignoreCase = true});
    return pattern;
}

}  // namespace

bool looksSecret(std::string_view label, std::string_view name) {
    if (secretWords().test(name)) return true;
    return secretWords().test(label) && !identityWords().test(label);
}

}  // namespace velka
