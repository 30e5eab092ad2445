#include "components/said_spans.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "model/blocks.hpp"

#include <algorithm>

namespace velka::app {

namespace {

const Regex& markedPattern() {
    static const Regex pattern = Regex::constant(R"(\*\*[^*\n]+\*\*|__[^_\n]+__|`[^`\n]+`)");
    return pattern;
}

const Regex& headingPattern() {
    static const Regex pattern = Regex::constant(R"(^#{1,6}\s+)");
    return pattern;
}

const Regex& addressPattern() {
    static const Regex pattern = Regex::constant(R"(https://[^\s<>"'`\[\]{}]+)");
    return pattern;
}

const Regex& trailingPattern() {
    static const Regex pattern = Regex::constant(R"([.,;:!?'"]+$)");
    return pattern;
}

QString spanText(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

void addPlain(std::vector<SaidSpan>& spans, std::string_view text, SaidMark mark) {
    if (!text.empty()) spans.push_back(SaidSpan{spanText(text), mark, false, {}});
}

bool isLinkable(const std::string& address) {
    const auto uri = parseUri(address);
    if (!uri || uri->host.empty()) return false;
    return !isPhoto(address);
}

void withLinks(std::vector<SaidSpan>& spans, const std::string& text, SaidMark mark) {
    if (text.find("https://") == std::string::npos) {
        addPlain(spans, text, mark);
        return;
    }
    std::size_t p = 0;
    for (const auto& match : addressPattern().searchAll(text)) {
        const std::string address = cleanAddress(match.text());
        // A picture's address is shown by its photo strip, and one without a host opens nothing.
        if (!isLinkable(address)) continue;
        addPlain(spans, std::string_view(text).substr(p, match.start - p), mark);
        spans.push_back(SaidSpan{spanText(address), mark, false, spanText(address)});
        p = match.start + address.size();
    }
    if (p < text.size()) addPlain(spans, std::string_view(text).substr(p), mark);
}

std::string escaped(std::string_view name) {
    static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{}/-)";
    std::string out;
    for (const char c : name) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

void withMentions(std::vector<SaidSpan>& spans, const std::string& text, const std::vector<std::string>& names,
                  SaidMark mark) {
    if (names.empty() || text.find('@') == std::string::npos) {
        withLinks(spans, text, mark);
        return;
    }
    std::vector<std::string> sorted = names;
    // The longest name wins where names share a beginning.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return utf16Length(a) > utf16Length(b); });
    std::string alternatives;
    for (const auto& name : sorted) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += escaped(name);
    }
    const auto pattern = Regex::compile("@(?:" + alternatives + R"()\b)", RegexFlags{.ignoreCase = true},
                                        kOutsidePatternLimits);
    if (!pattern) {
        withLinks(spans, text, mark);
        return;
    }
    std::size_t p = 0;
    for (const auto& match : pattern->searchAll(text)) {
        if (match.start > p) withLinks(spans, text.substr(p, match.start - p), mark);
        spans.push_back(SaidSpan{spanText(match.text()), mark, true, {}});
        p = match.end;
    }
    if (p < text.size()) withLinks(spans, text.substr(p), mark);
}

}  // namespace

SaidParagraph saidParagraph(const QString& text) {
    const std::string utf8 = text.toStdString();
    const std::string lead = trimJsStart(utf8);
    if (utf8.find('\n') != std::string::npos) return {text, false};
    const auto hashes = headingPattern().search(lead);
    if (!hashes) return {text, false};
    return {spanText(std::string_view(lead).substr(hashes->end)), true};
}

std::vector<SaidSpan> withMarks(const QString& text, const QStringList& botNames) {
    std::vector<std::string> names;
    for (const auto& name : botNames) {
        if (!name.isEmpty()) names.push_back(name.toStdString());
    }
    const std::string utf8 = text.toStdString();
    std::vector<SaidSpan> spans;
    std::size_t p = 0;
    for (const auto& match : markedPattern().searchAll(utf8)) {
        if (match.start > p) withMentions(spans, utf8.substr(p, match.start - p), names, SaidMark::none);
        const std::string& whole = match.text();
        if (whole.front() == '`') {
            addPlain(spans, std::string_view(whole).substr(1, whole.size() - 2), SaidMark::code);
        } else {
            const SaidMark mark = whole.front() == '*' ? SaidMark::bold : SaidMark::underline;
            withMentions(spans, whole.substr(2, whole.size() - 4), names, mark);
        }
        p = match.end;
    }
    if (p < utf8.size()) withMentions(spans, utf8.substr(p), names, SaidMark::none);
    return spans;
}

std::string cleanAddress(std::string address) {
    for (;;) {
        std::string t = trailingPattern().replace(address, "");
        const auto opens = std::count(t.begin(), t.end(), '(');
        const auto closes = std::count(t.begin(), t.end(), ')');
        if (!t.empty() && t.back() == ')' && opens < closes) {
            t.pop_back();
            address = std::move(t);
            continue;
        }
        if (t == address) return address;
        address = std::move(t);
    }
}

}  // namespace velka::app
