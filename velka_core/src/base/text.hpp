#pragma once
// Text rules shared by every module. Text is UTF-8 std::string; every length limit counts
// UTF-16 code units, as the board's other programs do.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// UTF-16 code units of a UTF-8 text (an invalid byte sequence counts as one unit).
std::size_t utf16Length(std::string_view text);
// The first `units` UTF-16 code units, never splitting a surrogate pair (the cut moves back).
std::string utf16Cut(std::string_view text, std::size_t units);
// The last `units` UTF-16 code units, never splitting a surrogate pair (the cut moves forward).
std::string utf16Tail(std::string_view text, std::size_t units);

// Whether the bytes are well-formed UTF-8 (no stray, cut or overlong sequences, no surrogates).
bool isValidUtf8(std::string_view text);
// The bytes as well-formed UTF-8: each ill-formed sequence (its longest valid prefix, as
// browsers decode) becomes U+FFFD. Text from children and files is read this way.
std::string lenientUtf8(std::string_view bytes);

std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

// ECMAScript white space and line terminators.
bool isJsWhiteSpace(char32_t c);
// ECMAScript line terminators only: line feed, carriage return, U+2028 and U+2029.
inline bool isLineTerminator(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }

// Decodes one code point at byte `i` and moves `i` past it; invalid bytes decode as U+FFFD and
// move one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& i);

// The text between double quotes, for sentences that name what they were given.
inline std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// ASCII digits and hexadecimal digits only, whatever the locale.
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiHex(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Removes ECMAScript white space and line terminators at both ends.
std::string trimJs(std::string_view text);
std::string trimJsStart(std::string_view text);
std::string trimJsEnd(std::string_view text);

// Locale-independent Unicode lower- and upper-casing (full mappings).
std::string lowerUnicode(std::string_view text);
std::string upperUnicode(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
// Replaces every occurrence of `from` (not empty) with `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The texts one after another with `separator` between them.
std::string joinText(const std::vector<std::string>& texts, std::string_view separator = ", ");

// A binary WebSocket message read as text, one character per byte (each byte its own code
// point), so a peer's bytes always make valid UTF-8.
std::string bytesAsText(std::string_view bytes);

}  // namespace velka
