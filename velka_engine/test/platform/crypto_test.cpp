/*
 * Compares the crypto functions with known answers and checks what they refuse: Base64, scrypt,
 * AES-GCM and random bytes. Raw bytes travel in std::string, so strings with zero bytes are built
 * with an explicit length, and hex and unhex translate between them and readable digits.
 */
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace crypto_test {

// Two digits a byte, high half first: 0xfb gives digits[15] and digits[11], "fb". The loop
// variable is unsigned because a negative char would index before the table.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(std::string_view text) {
    std::string out;
    // Takes two digits at a time; a single digit left at the end is dropped.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    }
    return out;
}

TEST(Base64, EncodesAndDecodesWithPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // One byte left over gives "==", two give "=", a full three no padding. The bytes fb ff split
    // into the six-bit values 62, 63 and 60, which covers both '+' and '/'.
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crypto::base64Encode(c.bytes), c.text);
        EXPECT_EQ(crypto::base64Decode(c.text), c.bytes) << c.text;
    }
    // Decoding also takes the URL alphabet, with - for + and _ for /, though encoding does not
    // write it.
    EXPECT_EQ(crypto::base64Decode("-_8="), "\xfb\xff");
}

TEST(Base64, RefusesWhatIsNotPaddedBase64) {
    for (const char* text : {"Zg=", "Zg", "Zm9v!", "Z===", "Zg==Zg==", " Zm9v", "Zm9v\n", "=Zm9"}) {
        EXPECT_FALSE(crypto::base64Decode(text)) << text;
    }
}

TEST(Scrypt, MatchesThePublishedVectors) {
    EXPECT_EQ(hex(crypto::scrypt("password", "NaCl", {.n = 1024, .r = 8, .p = 16, .keyLength = 64})),
              "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727"
              "afb94a83ee6d8360cbdfa2cc0640");
    EXPECT_EQ(hex(crypto::scrypt("", "", {.n = 16, .r = 1, .p = 1, .keyLength = 64})),
              "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0"
              "fb2e0d3628cf35e20c38d18906");
    // The vault's own parameters need more memory than OpenSSL allows by default.
    EXPECT_EQ(crypto::scrypt("pass", std::string(16, 's')).size(), 32u);
}

TEST(AesGcm, MatchesThePublishedVectorsAndRefusesATamperedText) {
    const std::string key(32, '\0');
    const std::string nonce(12, '\0');
    EXPECT_EQ(hex(crypto::aesGcmSeal(key, nonce, "")), "530f8afbc74536b9a963b4f1c4cb738b");
    // The result is 16 bytes longer than the text, 32 here, because the authentication tag is part
    // of it.
    const std::string sealed = crypto::aesGcmSeal(key, nonce, std::string(16, '\0'));
    EXPECT_EQ(hex(sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(crypto::aesGcmOpen(key, nonce, sealed), std::string(16, '\0'));
    EXPECT_EQ(crypto::aesGcmOpen(key, nonce, unhex("530f8afbc74536b9a963b4f1c4cb738b")), "");

    std::string tampered = sealed;
    tampered[3] = static_cast<char>(tampered[3] ^ 1);
    EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, tampered));
    std::string otherKey = key;
    otherKey[31] = 1;
    EXPECT_FALSE(crypto::aesGcmOpen(otherKey, nonce, sealed));
    // 15 bytes are too few to hold even the tag.
    EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, sealed.substr(0, 15)));
    // A key of 31 bytes is a caller's error and throws, while a text that fails its check gives an
    // empty result.
    EXPECT_THROW(crypto::aesGcmSeal(key.substr(1), nonce, "x"), std::runtime_error);
}

TEST(RandomBytes, GivesTheCountAskedAndDiffersBetweenDraws) {
    EXPECT_EQ(crypto::randomBytes(0), "");
    const std::string a = crypto::randomBytes(16);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, crypto::randomBytes(16));
    // More than the system gives in one call: every part is filled.
    const std::string large = crypto::randomBytes(1000);
    // Must hold before the next line, since substr throws when it starts past the end. The last
    // 256 bytes, 744 to 999, would still be zero if only the first part had been filled.
    ASSERT_EQ(large.size(), 1000u);
    EXPECT_NE(large.substr(744), std::string(256, '\0'));
}

}  // namespace crypto_test
}  // namespace velka
