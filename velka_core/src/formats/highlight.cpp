/*
 * Splits Python, JSON or YAML text into tokens tagged with a kind. The match functions the scanner
 * calls look at one byte position and return the length of their match, or 0. Scanner::run tries
 * them in a fixed order and takes the first that fits; what fits none is gathered into runs of
 * plain text. The tokens joined in order therefore give the input back. languageOf chooses the
 * rules by a file's ending, and highlight applies them.
 */
#include "formats/highlight.hpp"

#include "base/text.hpp"

#include <array>
#include <algorithm>

namespace velka {

namespace {

// The patterns are matched by hand at one position each; every decision looks only at
// ASCII characters, so a token never begins or ends inside a multi-byte character.

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isWordStart(char c) { return isLetter(c) || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || isAsciiDigit(c); }

// The code point at `i` and its length in bytes; a broken sequence counts one byte.
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Checks the bounds before reading, so a sequence cut off by the end of the text falls through
    // to the one-byte U+FFFD case.
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b < 0x80) return {b, 1};
    if ((b & 0xE0) == 0xC0 && cont(1)) return {((b & 0x1F) << 6) | (s[i + 1] & 0x3F), 2};
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2))
        return {((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), 3};
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
        return {((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F), 4};
    return {0xFFFD, 1};
}


// `#[^\n]*`
std::size_t matchComment(std::string_view s, std::size_t i) {
    if (s[i] != '#') return 0;
    auto end = s.find('\n', i);
    // The line feed is not part of the comment and goes on as plain text.
    return (end == std::string_view::npos ? s.size() : end) - i;
}

// `Q(?:\\.|[^Q\\\n])*Q?` from the quote at `i`: a backslash escapes the next character
// unless that is a line terminator; the string ends before a line break when unclosed.
std::size_t matchQuoted(std::string_view s, std::size_t i) {
    // The caller must have a quote at `i`, so the result is at least 1.
    const char quote = s[i];
    std::size_t j = i + 1;
    while (j < s.size()) {
        const char c = s[j];
        if (c == quote || c == '\n') break;
        if (c == '\\') {
            // A backslash that ends the text, or stands before a line terminator, stays outside
            // the token: `j` still points at it.
            if (j + 1 >= s.size()) break;
            auto [next, length] = codePointAt(s, j + 1);
            if (isLineTerminator(next)) break;
            // Steps over the whole escaped code point, so an escaped quote does not close the
            // string and a multi-byte character is not split.
            j += 1 + length;
            continue;
        }
        ++j;
    }
    if (j < s.size() && s[j] == quote) ++j;
    return j - i;
}

// `"""[\s\S]*?(?:"""|$)`: to the closing quotes, or to the end of the text.
std::size_t matchTriple(std::string_view s, std::size_t i) {
    // Near the end of the text substr returns fewer than three characters, which equal neither
    // fence.
    const std::string_view fence = s.substr(i, 3);
    if (fence != "\"\"\"" && fence != "'''") return 0;
    // The search starts after the opening fence, so its quotes cannot close it: six quotes in a
    // row are one empty string of length 6. Unclosed, the match runs to the end of the text.
    auto end = s.find(fence, i + 3);
    return (end == std::string_view::npos ? s.size() : end + 3) - i;
}

bool isStringPrefix(char c) { return c == 'r' || c == 'b' || c == 'f' || c == 'u'; }

std::size_t matchPyString(std::string_view s, std::size_t i) {
    // Must come before the single-quote forms, or the first two of three quotes would be taken for
    // an empty string.
    if (auto n = matchTriple(s, i)) return n;
    // Up to two prefix letters, the longest that leads to a quote.
    for (std::size_t prefix = 2;; --prefix) {
        bool fits = i + prefix < s.size();
        // A quote is not a prefix letter, so at most one prefix length can fit: for rb"x" it is 2,
        // for r"x" it is 1.
        for (std::size_t k = 0; fits && k < prefix; ++k) fits = isStringPrefix(s[i + k]);
        if (fits && s[i + prefix] == '"') return prefix + matchQuoted(s, i + prefix);
        // Leaves before the decrement, since an unsigned 0 would wrap round and the loop would go
        // on.
        if (prefix == 0) break;
    }
    for (std::size_t prefix = 2;; --prefix) {
        bool fits = i + prefix < s.size();
        for (std::size_t k = 0; fits && k < prefix; ++k) fits = isStringPrefix(s[i + k]);
        if (fits && s[i + prefix] == '\'') return prefix + matchQuoted(s, i + prefix);
        if (prefix == 0) break;
    }
    return 0;
}

std::size_t matchPlainString(std::string_view s, std::size_t i) {
    return s[i] == '"' || s[i] == '\'' ? matchQuoted(s, i) : 0;
}

// `\d[\d_]*(?:\.\d+)?`
std::size_t matchNumber(std::string_view s, std::size_t i) {
    if (!isAsciiDigit(s[i])) return 0;
    std::size_t j = i + 1;
    while (j < s.size() && (isAsciiDigit(s[j]) || s[j] == '_')) ++j;
    // The dot counts only with a digit behind it: "1.5" matches three characters, "1." and "1..2"
    // just the first.
    if (j + 1 < s.size() && s[j] == '.' && isAsciiDigit(s[j + 1])) {
        j += 2;
        while (j < s.size() && isAsciiDigit(s[j])) ++j;
    }
    return j - i;
}

// `[A-Za-z_][A-Za-z0-9_]*`
std::size_t matchWord(std::string_view s, std::size_t i) {
    if (!isWordStart(s[i])) return 0;
    std::size_t j = i + 1;
    while (j < s.size() && isWordChar(s[j])) ++j;
    return j - i;
}

// `^\s*:` within the next `units` UTF-16 units from `i`.
bool colonNext(std::string_view s, std::size_t i, std::size_t units) {
    std::size_t used = 0;
    // The limit includes the colon itself: 3 units allow at most two blanks before it, 2 units
    // allow one.
    while (i < s.size() && used < units) {
        auto [c, length] = codePointAt(s, i);
        if (c == ':') return true;
        if (!isJsWhiteSpace(c)) return false;
        used += c > 0xFFFF ? 2 : 1;
        i += length;
    }
    return false;
}

constexpr std::array<std::string_view, 35> kPythonKeywords{
    "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
    "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
    "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
    "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
// Shared by JSON and YAML. The comparison is exact, so "True" is a keyword in Python but not here.
constexpr std::array<std::string_view, 3> kDataKeywords{"true", "false", "null"};

bool isKeyword(std::string_view word, Language language) {
    if (language == Language::python)
        return std::find(kPythonKeywords.begin(), kPythonKeywords.end(), word) != kPythonKeywords.end();
    return std::find(kDataKeywords.begin(), kDataKeywords.end(), word) != kDataKeywords.end();
}

// Works through the text once. It holds a view, so the text must outlive the scanner, while the
// tokens own copies of their parts.
class Scanner {
public:
    Scanner(std::string_view text, Language language) : _text(text), _language(language) {}

    // To be called once, as the tokens are moved out at the end. Each pass moves `i` by at least
    // one byte. For the Python text "x = 1" the word and the blanks collect into the plain token
    // "x = ", followed by the number "1".
    std::vector<Token> run() {
        const std::string_view s = _text;
        const bool python = _language == Language::python;
        std::size_t i = 0;
        while (i < s.size()) {
            // JSON has no comments, so "#" is plain text there.
            if (_language != Language::json) {
                if (auto n = matchComment(s, i)) {
                    i = add(TokenKind::comment, i, n);
                    continue;
                }
            }
            // Tried before words, so that a Python prefix such as the r of r"x" joins its string
            // instead of becoming a word.
            if (auto n = python ? matchPyString(s, i) : matchPlainString(s, i)) {
                // In JSON and YAML a quoted string is a key when a colon follows, as in "a" : 1.
                const bool key = !python && colonNext(s, i + n, 3);
                i = add(key ? TokenKind::key : TokenKind::string, i, n);
                continue;
            }
            // A number must have word boundaries on both sides. In "0x1F" the 0 is followed by a
            // letter, so it goes out as plain text and "x1F" is then read as a word.
            if (i == 0 || !isWordChar(s[i - 1])) {
                if (auto n = matchNumber(s, i); n && (i + n == s.size() || !isWordStart(s[i + n]))) {
                    i = add(TokenKind::number, i, n);
                    continue;
                }
            }
            if (auto n = matchWord(s, i)) {
                const std::string_view word = s.substr(i, n);
                // Keywords come first, so Python's "if(" is not taken for a call, nor YAML's
                // "true:" for a key.
                if (isKeyword(word, _language)) i = add(TokenKind::keyword, i, n);
                else if (python && i + n < s.size() && s[i + n] == '(') i = add(TokenKind::call, i, n);
                else if (_language == Language::yaml && colonNext(s, i + n, 2)) i = add(TokenKind::key, i, n);
                else i = plain(i, n);
                continue;
            }
            // Multi-byte characters pass through here byte by byte; as no token starts at a
            // non-ASCII byte, they come together again in one plain run.
            i = plain(i, 1);
        }
        // Text that ends in a plain run has no later token to push it out.
        flush();
        return std::move(_tokens);
    }

private:
    std::string_view _text;
    Language _language;
    std::vector<Token> _tokens;
    // Has a meaning only while _plainLength is not 0.
    std::size_t _plainStart = 0;
    std::size_t _plainLength = 0;

    // Extends the pending run instead of adding a token. The run has no gaps because add flushes
    // it before another token is stored, so a start and a length describe it.
    std::size_t plain(std::size_t at, std::size_t length) {
        if (_plainLength == 0) _plainStart = at;
        _plainLength += length;
        return at + length;
    }

    void flush() {
        if (_plainLength == 0) return;
        _tokens.push_back({TokenKind::plain, std::string(_text.substr(_plainStart, _plainLength))});
        _plainLength = 0;
    }

    std::size_t add(TokenKind kind, std::size_t at, std::size_t length) {
        // The pending plain text stands before this token, so it must be stored first to keep the
        // order.
        flush();
        _tokens.push_back({kind, std::string(_text.substr(at, length))});
        return at + length;
    }
};

}  // namespace

Language languageOf(std::string_view fileName) {
    // Lower-cased first, so "A.PY" counts as Python.
    const std::string name = lowerUnicode(fileName);
    if (endsWith(name, ".py")) return Language::python;
    if (endsWith(name, ".json")) return Language::json;
    if (endsWith(name, ".yaml") || endsWith(name, ".yml")) return Language::yaml;
    return Language::text;
}

std::vector<Token> highlight(std::string_view text, Language language) {
    // Gives one plain token even for an empty text, where the scanner would give none.
    if (language == Language::text) return {Token{TokenKind::plain, std::string(text)}};
    return Scanner(text, language).run();
}

}  // namespace velka
