/*
 * Measures, cuts, checks, converts, trims and joins UTF-8 text. The length, cut and trim functions
 * rest on nextCodePoint, defined last, which decodes one code point and moves the caller's index,
 * so their loops have no increment of their own. Case changes and UTF-16 conversions go through an
 * ICU UnicodeString instead. The functions share no state and return new strings.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace velka {

namespace {

// A code point above U+FFFF takes a surrogate pair in UTF-16, hence two units.
std::size_t unitsOf(char32_t c) { return c > 0xFFFF ? 2 : 1; }

}  // namespace

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) units += unitsOf(nextCodePoint(text, i));
    return units;
}

std::string utf16Cut(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t c = nextCodePoint(text, i);
        // Tested before counting, so a pair that would straddle the limit is left out whole: one
        // unit of "😀a" gives the empty text, since 0 + 2 > 1.
        if (used + unitsOf(c) > units) return std::string(text.substr(0, start));
        used += unitsOf(c);
    }
    return std::string(text);
}

std::string utf16Tail(std::string_view text, std::size_t units) {
    std::size_t total = utf16Length(text);
    if (total <= units) return std::string(text);
    // Counts what to drop from the front. For the last unit of "a😀" the total is 3 and skip is 2:
    // "a" brings used to 1, the emoji to 3, and the tail is empty rather than half a pair.
    std::size_t skip = total - units;
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size() && used < skip) used += unitsOf(nextCodePoint(text, i));
    return std::string(text.substr(i));
}

bool isValidUtf8(std::string_view text) {
    // The index handed to U8_NEXT below is a 32-bit signed integer, so a longer text is refused
    // before the cast.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string lenientUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // A 64-bit index, because a text too long for isValidUtf8 also arrives here, even when it is
    // well-formed.
    const auto length = static_cast<int64_t>(bytes.size());
    std::string out;
    // A replacement takes three bytes and may stand for a single bad one, so the output can
    // outgrow the input; the extra room covers a few of these.
    out.reserve(bytes.size() + 16);
    for (int64_t i = 0; i < length;) {
        const int64_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) out += kReplacement;
        else out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::u16string toUtf16(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

std::string fromUtf16(std::u16string_view text) {
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
    // toUTF8String appends, so the target must start empty. Unpaired surrogates come out as
    // U+FFFD.
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool isJsWhiteSpace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
            return true;
        default:
            // The run of typographic spaces; U+200B, just past it, does not count as white space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string trimJsStart(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        // Decodes through a copy of the index, so `i` still stands before the first character to
        // keep when the loop breaks.
        if (!isJsWhiteSpace(nextCodePoint(text, next))) break;
        i = next;
    }
    return std::string(text.substr(i));
}

std::string trimJsEnd(std::string_view text) {
    // Scans forwards because code points are decoded from their first byte. For "a b " the value
    // goes 1, then 3, and the last blank leaves it there; a text of blanks keeps 0 and gives the
    // empty text.
    std::size_t end = 0;  // byte just past the last non-white code point
    for (std::size_t i = 0; i < text.size();) {
        if (!isJsWhiteSpace(nextCodePoint(text, i))) end = i;
    }
    return std::string(text.substr(0, end));
}

std::string trimJs(std::string_view text) { return trimJsEnd(trimJsStart(text)); }

std::string lowerUnicode(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result the same on every machine; a Turkish locale would map "I"
    // to a dotless letter.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string upperUnicode(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position without moving `pos`, so the loop below would
    // not end.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // Continues after the match in the source, so inserted text is not searched again: "aaa"
        // with "aa" replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string joinText(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

std::string bytesAsText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Bytes from 0x80 to 0xFF become the two-byte form of the code point with the same
            // value: 0xE9 gives C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    // An ill-formed sequence is passed over up to its longest valid prefix, which can be more than
    // one byte: E2 82 before "a" gives one U+FFFD and moves the index by two.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace velka
