#include "machines/join_key.hpp"

#include "store/layout.hpp"
#include "platform/crypto.hpp"
#include "store/json_files.hpp"
#include "base/text.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>

namespace velka {

namespace {

constexpr std::size_t kKeyBytes = 32;
// 32 bytes as base64 without padding.
constexpr std::size_t kKeyLength = 43;

std::string base64Url(std::string_view bytes) {
    std::string text = crypto::base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

bool isKey(std::string_view text) {
    return text.size() == kKeyLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

}  // namespace


std::string ensureJoinKey(const std::string& dataFolder) {
    const std::string path = layout::joinKeyPath(dataFolder);
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        try {
            const std::string text = readTextFile(path);
            if (isKey(trimJs(text))) return trimJs(text);
        } catch (const FileError&) {
            // Unreadable: replaced below, like a file cut short by a crash.
        }
    }
    std::string key = base64Url(crypto::randomBytes(kKeyBytes));
    writeFileAtomic(path, key + "\n", FileAccess::ownerOnly);
    return key;
}

bool joinKeyMatches(std::string_view key, std::string_view given) {
    // The key's length is fixed and no secret; only its bytes are compared in constant time.
    if (key.empty() || given.size() != key.size()) return false;
    return CRYPTO_memcmp(key.data(), given.data(), key.size()) == 0;
}

}  // namespace velka
