/*
 * Gives ECMAScript patterns their own meaning on ICU. ecmaToIcu rewrites the pattern in one pass,
 * spelling out whatever ICU would read differently, and Regex::compile hands the result to ICU and
 * keeps the compiled form. Each search then builds a short-lived Searcher, which applies the
 * limits and owns the matcher state, so a Regex does not change while it is used. Failures inside
 * ICU, a time-out included, come back as no match. Offsets are bytes of the UTF-8 text throughout.
 */
#include "base/regex.hpp"

#include "base/text.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cassert>
#include <cstdio>
#include <stdexcept>

namespace velka {

namespace {

// Members without brackets, so that they can be added to a class that is already open as well as
// wrapped in one of their own.
constexpr const char* kWord = "A-Za-z0-9_";
// ECMAScript white space and line terminators, as the members of a set.
constexpr const char* kSpace =
    "\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
// A macro because adjacent string literals are joined at compile time, which a constexpr pointer
// cannot do.
#define VELKA_LINE_ENDS "\\x{0A}\\x{0D}\\x{2028}\\x{2029}"
constexpr const char* kAnyButLineEnd = "[^" VELKA_LINE_ENDS "]";
// A lookahead, so "$" consumes nothing: the line end stays available to the rest of the pattern.
constexpr const char* kLineEndAhead = "(?=[" VELKA_LINE_ENDS "]|\\z)";
constexpr const char* kLineStart = "(?:^|(?<=[" VELKA_LINE_ENDS "]))";
#undef VELKA_LINE_ENDS

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The braces close the number, so a digit that follows in the pattern is not drawn into it: "."
// followed by "5" becomes "\x{2E}5". The buffer holds the 16 hex digits of the largest unsigned
// long.
std::string hexEscape(unsigned long cp) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "\\x{%lX}", cp);
    return buf;
}

// Length of a quantifier "{n}", "{n,}" or "{n,m}" starting at `i`, or 0 when it is not one.
std::size_t quantifierLength(std::string_view p, std::size_t i) {
    std::size_t j = i + 1;
    std::size_t digits = 0;
    while (j < p.size() && isAsciiDigit(p[j])) ++j, ++digits;
    // A lower bound is required, so "{,3}" is not a quantifier and the caller writes its brace as
    // a literal.
    if (digits == 0) return 0;
    if (j < p.size() && p[j] == ',') {
        ++j;
        while (j < p.size() && isAsciiDigit(p[j])) ++j;
    }
    // The length counts both braces: "{2,5}" gives 5.
    if (j < p.size() && p[j] == '}') return j - i + 1;
    return 0;
}

// Reads a fixed number of hex digits at `i`; none when they are not all hex.
std::optional<unsigned long> hexAt(std::string_view p, std::size_t i, std::size_t count) {
    if (i + count > p.size()) return std::nullopt;
    for (std::size_t k = 0; k < count; ++k)
        if (!isAsciiHex(p[i + k])) return std::nullopt;
    // The digits were checked above, so stoul cannot throw here; by itself it would also take a
    // sign or leading blanks.
    return std::stoul(std::string(p.substr(i, count)), nullptr, 16);
}

// Translates one escape at p[i] == '\\'; advances i past it. `inClass` selects set members.
bool translateEscape(std::string_view p, std::size_t& i, bool inClass, std::string& out) {
    if (i + 1 >= p.size()) return false;  // a lone trailing backslash
    char c = p[i + 1];
    // From here on i is just past the escape letter, so the cases below look at what follows it.
    // On failure i is not moved back, because the caller gives up the whole pattern.
    i += 2;
    // Inside a class the members join the open set, and a negated group becomes a nested set that
    // ICU unites with the rest. "[\d_]" turns into "[0-9\x{5F}]", and "[\Da]" into "[[^0-9]a]".
    auto set = [&](const std::string& members, bool negated) {
        if (inClass) out += negated ? "[^" + members + "]" : members;
        else out += std::string(negated ? "[^" : "[") + members + "]";
    };
    switch (c) {
        case 'd': set("0-9", false); return true;
        case 'D': set("0-9", true); return true;
        case 'w': set(kWord, false); return true;
        case 'W': set(kWord, true); return true;
        case 's': set(kSpace, false); return true;
        case 'S': set(kSpace, true); return true;
        case 'b':
            // In a class "\b" is the backspace character. Outside it is spelled out with
            // lookarounds over ASCII word characters, because ICU's own "\b" also counts letters
            // beyond ASCII.
            if (inClass) out += "\\x{08}";
            else out += "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
            return true;
        case 'B':
            if (inClass) out += "B";
            else out += "(?:(?<=[A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<![A-Za-z0-9_])(?![A-Za-z0-9_]))";
            return true;
        case 't': out += "\\x{09}"; return true;
        case 'n': out += "\\x{0A}"; return true;
        case 'v': out += "\\x{0B}"; return true;
        case 'f': out += "\\x{0C}"; return true;
        case 'r': out += "\\x{0D}"; return true;
        case '0':
            if (i < p.size() && isAsciiDigit(p[i])) return false;  // octal escapes are not supported
            out += "\\x{0}";
            return true;
        case 'c':
            if (i < p.size() && isAsciiLetter(p[i])) {
                // The remainder maps both cases of a letter to the same control character: "J" is
                // 74 and "j" is 106, and both give 10, the line feed.
                out += hexEscape(static_cast<unsigned long>(p[i]) % 32);
                ++i;
            } else {
                // Without a letter after it, "\c" stands for a backslash followed by "c", so the
                // backslash itself is escaped.
                out += "\\\\c";
            }
            return true;
        case 'x':
            if (auto v = hexAt(p, i, 2)) {
                out += hexEscape(*v);
                i += 2;
            } else {
                // Too few hex digits make this an escaped letter: "\xZ1" matches the text "xZ1".
                // Nothing after the "x" is consumed, so the main loop translates it as usual.
                out += "x";
            }
            return true;
        case 'u':
            if (i < p.size() && p[i] == '{') {
                std::size_t close = p.find('}', i);
                // Refuses an unclosed, an empty or an over-long number. Six digits are enough for
                // 10FFFF, and the value is checked separately because six digits can exceed it.
                if (close == std::string_view::npos || close == i + 1 || close - i - 1 > 6) return false;
                auto v = hexAt(p, i + 1, close - i - 1);
                if (!v || *v > 0x10FFFF) return false;
                out += hexEscape(*v);
                i = close + 1;
            } else if (auto v = hexAt(p, i, 4)) {
                out += hexEscape(*v);
                i += 4;
            } else {
                out += "u";
            }
            return true;
        case 'k':
            if (!inClass && i < p.size() && p[i] == '<') {
                std::size_t close = p.find('>', i);
                if (close == std::string_view::npos) return false;
                out += "\\k";
                // The copied piece runs from "<" to ">", so the name reaches ICU untouched by the
                // translation of other characters.
                out += p.substr(i, close - i + 1);
                i = close + 1;
            } else {
                out += "k";
            }
            return true;
        default:
            break;
    }
    if (isAsciiDigit(c)) {
        // A class matches one character, so a reference to a group has no meaning in it.
        if (inClass) return false;
        // A back reference: take all its digits.
        out += '\\';
        out += c;
        while (i < p.size() && isAsciiDigit(p[i])) out += p[i++];
        return true;
    }
    if (isAsciiLetter(c)) {
        // The backslash must go, since ICU gives letters such as "A", "Q" and "Z" a meaning of
        // their own after one.
        out += c;  // an identity escape of a letter is the letter itself
        return true;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
        // Written as a code point so that punctuation stays literal in both places: "\." becomes
        // "\x{2E}" and "\]" cannot close the class.
        out += hexEscape(static_cast<unsigned char>(c));
        return true;
    }
    // A non-ASCII character after the backslash stands for itself: copy its bytes.
    --i;
    // i now points at the first byte of that character, and the main loop copies it and the bytes
    // after it one by one.
    return true;
}

}  // namespace

std::optional<RegexFlags> RegexFlags::parse(std::string_view letters) {
    RegexFlags f;
    for (char c : letters) {
        switch (c) {
            case 'i': f.ignoreCase = true; break;
            case 'm': f.multiline = true; break;
            case 's': f.dotAll = true; break;
            // Accepted but not stored. Whether one match or all are wanted is decided by calling
            // search or searchAll.
            case 'g': case 'u': case 'y': case 'd': break;
            default: return std::nullopt;
        }
    }
    return f;
}

// Walks the pattern byte by byte in two modes, inside and outside a class; each branch must move i
// forward itself. Without flags "^a.$" becomes "^a[^\x{0A}\x{0D}\x{2028}\x{2029}]\z". Unbalanced
// parentheses and other errors not noticed here are left for ICU's compiler to refuse.
std::optional<std::string> ecmaToIcu(std::string_view p, RegexFlags flags) {
    std::string out;
    out.reserve(p.size() * 2);
    bool inClass = false;
    std::size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (inClass) {
            if (c == ']') {
                out += ']';
                inClass = false;
                ++i;
            } else if (c == '\\') {
                if (!translateEscape(p, i, true, out)) return std::nullopt;
            } else if (c == '-') {
                // Kept bare because it may form a range such as "a-z".
                out += '-';
                ++i;
            } else if (static_cast<unsigned char>(c) < 0x80 && !isAsciiLetter(c) && !isAsciiDigit(c)) {
                // ICU reads "[", "&&" and similar signs inside a set as nested sets and set
                // operations, while ECMAScript takes them as plain members. Written as code points
                // they lose that meaning: "[a&&b]" becomes "[a\x{26}\x{26}b]".
                out += hexEscape(static_cast<unsigned char>(c));
                ++i;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        switch (c) {
            case '\\':
                if (!translateEscape(p, i, false, out)) return std::nullopt;
                continue;
            case '[':
                // "[^]" matches any character at all and "[]" matches none. Both must be caught
                // before the general cases, because elsewhere a "]" straight after the opening
                // would be taken as a member. An empty negative lookahead always fails, which
                // gives "[]" its meaning.
                if (p.substr(i, 3) == "[^]") {
                    out += "[\\x{0}-\\x{10FFFF}]";
                    i += 3;
                } else if (p.substr(i, 2) == "[]") {
                    out += "(?!)";
                    i += 2;
                } else if (p.substr(i, 2) == "[^") {
                    out += "[^";
                    inClass = true;
                    i += 2;
                } else {
                    out += '[';
                    inClass = true;
                    ++i;
                }
                continue;
            case '.':
                // ICU's own "." leaves out more characters than ECMAScript does, U+0085 among
                // them, so the set is written out in full.
                out += flags.dotAll ? "[\\x{0}-\\x{10FFFF}]" : kAnyButLineEnd;
                ++i;
                continue;
            case '$':
                // ICU's "$" also matches before a line end that closes the text; "\z" does not, so
                // "a$" finds nothing in "a\n".
                out += flags.multiline ? kLineEndAhead : "\\z";
                ++i;
                continue;
            case '^':
                out += flags.multiline ? kLineStart : "^";
                ++i;
                continue;
            case '{': {
                std::size_t n = quantifierLength(p, i);
                if (n > 0) {
                    out += p.substr(i, n);
                    i += n;
                } else {
                    // ECMAScript engines take a brace that starts no quantifier as a literal,
                    // while ICU would reject it.
                    out += "\\{";
                    ++i;
                }
                continue;
            }
            // The closing brace of a real quantifier was consumed together with its opening one,
            // so a brace that arrives here is a literal.
            case '}':
                out += "\\}";
                ++i;
                continue;
            case ']':
                out += "\\]";
                ++i;
                continue;
            case '(':
                if (i + 1 < p.size() && p[i + 1] == '?') {
                    std::string_view rest = p.substr(i);
                    if (rest.starts_with("(?:") || rest.starts_with("(?=") || rest.starts_with("(?!") ||
                        rest.starts_with("(?<=") || rest.starts_with("(?<!")) {
                        // Lookbehinds are four characters long and the others three. They are
                        // tested before the named group, which also starts with "(?<".
                        std::size_t n = rest.starts_with("(?<") ? 4 : 3;
                        out += rest.substr(0, n);
                        i += n;
                    } else if (rest.starts_with("(?<")) {
                        out += "(?<";
                        i += 3;
                    } else {
                        // What remains, such as "(?i)" or "(?>", is ICU syntax that must not slip
                        // through as if it were ECMAScript.
                        return std::nullopt;
                    }
                } else {
                    out += '(';
                    ++i;
                }
                continue;
            case '#':
                out += "\\#";
                ++i;
                continue;
            default:
                out += c;
                ++i;
                continue;
        }
    }
    // The text ended inside a class that was never closed.
    if (inClass) return std::nullopt;
    return out;
}

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

// Copies share one compiled pattern through the shared pointer, so they are cheap. A moved-from
// Regex has no pattern left and must be assigned again before it is searched.
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<Regex> Regex::compile(std::string_view pattern, RegexFlags flags, RegexLimits limits) {
    auto icu = ecmaToIcu(pattern, flags);
    if (!icu) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // The other two flags were already written into the pattern by ecmaToIcu; ICU's own versions
    // follow its wider list of line ends.
    uint32_t icuFlags = flags.ignoreCase ? UREGEX_CASE_INSENSITIVE : 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(icu->data(), static_cast<int32_t>(icu->size()))), icuFlags,
        parseError, status));
    if (U_FAILURE(status) || !compiled->pattern) return std::nullopt;
    Regex r;
    r._compiled = std::move(compiled);
    r._icuPattern = std::move(*icu);
    // Only stored here: the limits bound each search, not the compilation.
    r._limits = limits;
    return r;
}

// Runs with the default limits, so there is neither a time limit nor an input cap.
Regex Regex::constant(std::string_view pattern, RegexFlags flags) {
    auto r = compile(pattern, flags);
    if (!r) throw std::logic_error("an own regular expression does not compile: " + std::string(pattern));
    return std::move(*r);
}

namespace {

// One search over UTF-8 text with ICU's native indexes as byte offsets.
class Searcher {
public:
    Searcher(const icu::RegexPattern& pattern, std::string_view text, const RegexLimits& limits) {
        if (limits.maxInputUnits > 0) {
            // The cut text is kept in a member because the view, and the UText opened on it, point
            // into its bytes for the whole search.
            _capped = utf16Cut(text, limits.maxInputUnits);
            text = _capped;
        }
        _text = text;
        UErrorCode status = U_ZERO_ERROR;
        _utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        _matcher.reset(pattern.matcher(status));
        // One check covers both calls above, since ICU functions do nothing once the status holds
        // a failure.
        if (U_FAILURE(status) || !_matcher) {
            _ok = false;
            return;
        }
        _matcher->reset(_utext);
        if (limits.timeLimitMs > 0) _matcher->setTimeLimit(limits.timeLimitMs, status);
        _ok = U_SUCCESS(status);
    }
    ~Searcher() {
        // The matcher reads through the UText, so it has to go first.
        _matcher.reset();
        if (_utext) utext_close(_utext);
    }
    // A copy would close the same UText twice.
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;

    std::optional<RegexMatch> find(std::optional<std::size_t> from) {
        if (!_ok) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        // With an offset the matcher is reset and starts there; without one it goes on after its
        // previous match and steps forward past an empty one, so a loop of such calls comes to an
        // end.
        bool hit = from ? _matcher->find(static_cast<int64_t>(*from), status) : _matcher->find(status);
        if (U_FAILURE(status) || !hit) return std::nullopt;  // a time-out counts as no match
        return current();
    }
    bool matchesWhole() {
        if (!_ok) return false;
        UErrorCode status = U_ZERO_ERROR;
        bool hit = _matcher->matches(status);
        return U_SUCCESS(status) && hit;
    }
    std::size_t size() const { return _text.size(); }

private:
    RegexMatch current() {
        UErrorCode status = U_ZERO_ERROR;
        RegexMatch m;
        m.start = static_cast<std::size_t>(_matcher->start64(status));
        m.end = static_cast<std::size_t>(_matcher->end64(status));
        int32_t groups = _matcher->groupCount();
        for (int32_t g = 0; g <= groups; ++g) {
            int64_t s = _matcher->start64(g, status);
            int64_t e = _matcher->end64(g, status);
            // ICU gives -1 for a group that took no part. "(a)|(b)" on "xb" gives start 1, end 2
            // and the groups "b", none, "b". The status is cleared so that one failed group does
            // not spoil those after it.
            if (U_FAILURE(status) || s < 0) {
                m.groups.emplace_back(std::nullopt);
                status = U_ZERO_ERROR;
            } else {
                m.groups.emplace_back(std::string(_text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s))));
            }
        }
        return m;
    }

    std::string _capped;
    std::string_view _text;
    UText* _utext = nullptr;
    std::unique_ptr<icu::RegexMatcher> _matcher;
    bool _ok = false;
};

}  // namespace

std::optional<std::size_t> Regex::groupNumber(std::string_view name) const {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t number = _compiled->pattern->groupNumberFromName(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))), status);
    // ICU reports an unknown name as a failure. The number counts unnamed groups too, so it can
    // index RegexMatch::groups directly: "n" in "(a)(?<n>b)" is 2.
    if (U_FAILURE(status) || number < 1) return std::nullopt;
    return static_cast<std::size_t>(number);
}

bool Regex::test(std::string_view text) const { return search(text).has_value(); }

std::optional<RegexMatch> Regex::search(std::string_view text, std::size_t from) const {
    Searcher s(*_compiled->pattern, text, _limits);
    // Measured against the text after the cap. An offset equal to the size is allowed, because an
    // empty match can still be found at the end.
    if (from > s.size()) return std::nullopt;
    return s.find(from);
}

// One Searcher serves the whole loop, as it remembers where the last match ended. If a later step
// runs out of time, the matches found before it are still returned.
std::vector<RegexMatch> Regex::searchAll(std::string_view text) const {
    Searcher s(*_compiled->pattern, text, _limits);
    std::vector<RegexMatch> out;
    while (auto m = s.find(std::nullopt)) out.push_back(std::move(*m));
    return out;
}

bool Regex::fullMatch(std::string_view text) const {
    Searcher s(*_compiled->pattern, text, _limits);
    return s.matchesWhole();
}

std::string Regex::replace(std::string_view text, const std::function<std::string(const RegexMatch&)>& with) const {
    std::string out;
    std::size_t at = 0;
    // The matches come in order and do not overlap, so each step copies the gap before a match and
    // then its replacement. Replacing "\d" with "#" in "a1b2" appends "a", "#", "b" and "#".
    for (const RegexMatch& m : searchAll(text)) {
        out.append(text, at, m.start - at);
        out += with(m);
        at = m.end;
    }
    // Copies from the caller's full text, so whatever lies beyond the input cap is kept unchanged.
    out.append(text, at, std::string_view::npos);
    return out;
}

std::string Regex::replace(std::string_view text, std::string_view with) const {
    return replace(text, [with](const RegexMatch&) { return std::string(with); });
}

}  // namespace velka
