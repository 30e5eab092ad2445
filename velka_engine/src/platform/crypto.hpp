#pragma once
// The cryptography the engine uses: secure random bytes (from the system), and base64,
// scrypt and AES-256-GCM through OpenSSL. Byte strings travel as std::string.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velka::crypto {

// `count` bytes from the system's secure random source. Throws std::runtime_error when the
// source fails.
std::string randomBytes(std::size_t count);

// Standard alphabet with "=" padding.
std::string base64Encode(std::string_view bytes);
// None for text that is not padded base64 (the URL-safe letters "-" and "_" are taken too).
std::optional<std::string> base64Decode(std::string_view text);

struct ScryptParams {
    std::uint64_t n = 32768;
    std::uint64_t r = 8;
    std::uint64_t p = 1;
    std::size_t keyLength = 32;
};
// The key scrypt derives from a passphrase and a salt. Throws std::runtime_error on failure.
std::string scrypt(std::string_view passphrase, std::string_view salt, const ScryptParams& params = {});

inline constexpr std::size_t kGcmNonceLength = 12;
inline constexpr std::size_t kGcmTagLength = 16;
// AES-256-GCM without associated data: the ciphertext followed by the 16-byte tag.
// Throws std::runtime_error for a key or nonce of the wrong length or a cipher failure.
std::string aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext);
// The plaintext of a ciphertext followed by its tag; none when the tag does not check out.
std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed);

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace velka::crypto
