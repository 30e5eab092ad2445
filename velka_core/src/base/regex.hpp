#pragma once
// The one regular-expression helper: ECMAScript meaning on top of ICU.
// "\d", "\w", "\s", "\b", "." and "$" keep their ECMAScript sense (ASCII digits and word
// characters, end of the whole text); patterns from outside run with a time limit on
// capped input, and a pattern that fails to compile or runs out of time matches nothing.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

struct RegexFlags {
    bool ignoreCase = false;  // i
    bool multiline = false;   // m: "^" and "$" at line ends
    bool dotAll = false;      // s: "." also matches line terminators
    // Parses ECMAScript flag letters ("gimsuy"); unknown letters give none.
    static std::optional<RegexFlags> parse(std::string_view letters);
};

// Limits for patterns that come from outside.
struct RegexLimits {
    int timeLimitMs = 0;             // 0: no limit (our own constant patterns)
    std::size_t maxInputUnits = 0;   // 0: no cap; otherwise input is cut to this many UTF-16 units
};
inline constexpr RegexLimits kOutsidePatternLimits{100, 100000};

struct RegexMatch {
    std::size_t start = 0;  // byte offset of the match in the searched text
    std::size_t end = 0;
    // Group 0 is the whole match; a group that did not take part is none.
    std::vector<std::optional<std::string>> groups;
    const std::string& text() const { return *groups.front(); }
};

class Regex {
public:
    // Compiles an ECMAScript pattern; none when it cannot be compiled.
    static std::optional<Regex> compile(std::string_view pattern, RegexFlags flags = {},
                                        RegexLimits limits = {});
    // Compiles a pattern of our own; a failure is a programming error.
    static Regex constant(std::string_view pattern, RegexFlags flags = {});

    // Whether the pattern matches anywhere; a match that runs out of time counts as none.
    bool test(std::string_view text) const;
    // The first match at or after byte offset `from`.
    std::optional<RegexMatch> search(std::string_view text, std::size_t from = 0) const;
    // Every match, left to right, as ECMAScript's global matching finds them.
    std::vector<RegexMatch> searchAll(std::string_view text) const;
    // Whether the whole text matches.
    bool fullMatch(std::string_view text) const;
    // The text with every match that searchAll finds replaced by what `with` gives for it.
    std::string replace(std::string_view text, const std::function<std::string(const RegexMatch&)>& with) const;
    // The same with one text for every match, taken as it is ("$" has no meaning in it).
    std::string replace(std::string_view text, std::string_view with) const;

    // The number of the group written "(?<name>"; none when the pattern has no such group.
    std::optional<std::size_t> groupNumber(std::string_view name) const;

    // The ICU pattern this ECMAScript pattern became (for tests and diagnostics).
    const std::string& icuPattern() const { return _icuPattern; }

    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

private:
    struct Compiled;
    Regex() = default;
    std::shared_ptr<const Compiled> _compiled;
    std::string _icuPattern;
    RegexLimits _limits;
};

// Translates an ECMAScript pattern into ICU syntax with the same meaning; none when the
// pattern is not valid ECMAScript this helper understands.
std::optional<std::string> ecmaToIcu(std::string_view pattern, RegexFlags flags);

}  // namespace velka
