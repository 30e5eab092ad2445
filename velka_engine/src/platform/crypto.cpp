/*
 * Turns byte strings into random data, base64 text, derived keys, sealed messages and digests,
 * using the system's random source and OpenSSL's EVP functions. No state is kept between calls:
 * the cipher functions make a context for each call, and its unique_ptr frees it on every way out,
 * exceptions included. Sealing and opening share one layout, ciphertext then tag, and the nonce is
 * not part of it, so a caller has to keep the nonce to open the data again. Text that does not
 * decode and data that does not authenticate come back as none, while a failure in the other
 * operations throws.
 */
#include "platform/crypto.hpp"

#include "platform/platform.hpp"

#include <openssl/evp.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace velka::crypto {

namespace {

// The read-only overload serves inputs and the writable one serves output buffers; a std::string
// argument picks the writable one unless it is const or wrapped in a string_view.
const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The EVP calls used here take lengths as int, so a larger size throws instead of wrapping to a
// negative or shortened length.
int intSize(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("the data is too large to encrypt");
    }
    return static_cast<int>(n);
}

// scrypt needs 128 * N * r bytes (32 MiB for the vault's parameters); OpenSSL's own limit
// is lower, so the allowance is raised to twice what the parameters need.
std::uint64_t scryptMemory(const ScryptParams& p) { return 2 * 128 * p.n * p.r + 128 * p.r * p.p; }

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw std::runtime_error("the cipher could not be set up");
    return ctx;
}

}  // namespace

std::string randomBytes(std::size_t count) {
    // Straight from the system: OpenSSL's own generator would be set up for it, and that
    // set-up stays in the engine's memory for as long as it runs, for the few random bytes
    // an engine that serves no encrypted link and keeps its vault shut asks for.
    std::string out(count, '\0');
    if (count > 0 && !platform::fillWithSystemRandom(out.data(), count)) {
        throw std::runtime_error("the secure random source failed");
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    // Each started group of three bytes gives four characters, and the extra one holds the NUL
    // that EVP_EncodeBlock writes. Five bytes reserve 4 * 2 + 1 = 9, and the resize to the
    // returned 8 drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(bytesOf(out), bytesOf(bytes), intSize(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(std::string_view input) {
    // EVP_DecodeBlock forgives blanks around the text and drops no padding by itself, so the
    // text is checked here first. The URL-safe letters are taken too, as other readers do.
    if (input.size() % 4 != 0) return std::nullopt;
    std::string text(input);
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    // At most two "=" at the end count as padding. Any other "=" lies before that tail and is
    // refused: "A===" counts two, but its first "=" is at 1, below 4 - 2.
    std::size_t padding = 0;
    while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    if (text.find('=') < text.size() - padding) return std::nullopt;
    if (text.empty()) return std::string();
    std::string out(3 * (text.size() / 4), '\0');
    int n = EVP_DecodeBlock(bytesOf(out), bytesOf(std::string_view(text)), intSize(text.size()));
    // EVP_DecodeBlock counts padding as zero bytes, so these are cut off here: "TQ==" decodes to 3
    // bytes, less 2 for padding, leaving the single byte "M".
    if (n < 0 || static_cast<std::size_t>(n) < padding) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

std::string scrypt(std::string_view passphrase, std::string_view salt, const ScryptParams& params) {
    std::string key(params.keyLength, '\0');
    if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), bytesOf(salt), salt.size(), params.n, params.r,
                       params.p, scryptMemory(params), bytesOf(key), key.size()) != 1) {
        throw std::runtime_error("the key could not be derived from the passphrase");
    }
    return key;
}

// The same key must never seal two messages with one nonce, since GCM then loses its protection;
// nothing here checks for that.
std::string aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
    if (key.size() != 32 || nonce.size() != kGcmNonceLength) {
        throw std::runtime_error("the cipher was given a key or nonce of the wrong length");
    }
    auto ctx = newContext();
    std::string out(plaintext.size() + kGcmTagLength, '\0');
    int len = 0;
    int total = 0;
    // The nonce length is set between choosing the cipher and giving key and nonce, because the
    // second init reads the nonce by that length. The && chain stops at the first failure.
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, intSize(nonce.size()), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
              EVP_EncryptUpdate(ctx.get(), bytesOf(out), &len, bytesOf(plaintext), intSize(plaintext.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), bytesOf(out) + total, &len) == 1;
    total += len;
    // The tag exists only after the final step, and it goes right behind the ciphertext. An empty
    // plaintext therefore seals to the 16 tag bytes alone.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagLength),
                                   bytesOf(out) + total) == 1;
    if (!ok || static_cast<std::size_t>(total) != plaintext.size()) throw std::runtime_error("the cipher failed");
    return out;
}

// Unlike sealing, this takes a nonce of any length but zero. A wrong key and altered data give the
// same none.
std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
    if (key.size() != 32 || nonce.empty() || sealed.size() < kGcmTagLength) return std::nullopt;
    std::string_view cipherText = sealed.substr(0, sealed.size() - kGcmTagLength);
    std::string tag(sealed.substr(sealed.size() - kGcmTagLength));
    auto ctx = newContext();
    std::string out(cipherText.size(), '\0');
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, intSize(nonce.size()), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), bytesOf(out), &len, bytesOf(cipherText), intSize(cipherText.size())) == 1;
    int total = len;
    // The expected tag has to be set before the final step, which compares it. Until that
    // succeeds, `out` holds unauthenticated plaintext and must not be returned.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagLength), tag.data()) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), bytesOf(out) + total, &len) == 1;
    if (!ok) return std::nullopt;
    out.resize(static_cast<std::size_t>(total + len));
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("the SHA-256 digest could not be made.");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xa7 becomes "a7" and each byte gives exactly two digits.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace velka::crypto
