/*
 * Splits one paragraph or list item into styled runs. The text becomes UTF-8 once and is cut in
 * nested stages: marks first, then mentions within each piece outside code, then links within what
 * the mentions leave. Each stage appends to the same vector from left to right, so the order of
 * the runs is the order of the text, and match positions are byte offsets into the string that
 * stage was given. Headings are recognised separately, and the result holds the text after the
 * hashes.
 */
#include "components/said_spans.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "model/blocks.hpp"

#include <algorithm>

namespace velka::app {

namespace {

// The inner classes leave out the delimiter character and the newline, so a mark cannot nest or
// cross lines, and at least one character must stand between the delimiters.
const Regex& markedPattern() {
    static const Regex pattern = Regex::constant(R"(\*\*[^*\n]+\*\*|__[^_\n]+__|`[^`\n]+`)");
    return pattern;
}

const Regex& headingPattern() {
    static const Regex pattern = Regex::constant(R"(^#{1,6}\s+)");
    return pattern;
}

// Parentheses are let through here because an address may hold them; cleanAddress then decides
// which closing ones belong.
const Regex& addressPattern() {
    static const Regex pattern = Regex::constant(R"(https://[^\s<>"'`\[\]{}]+)");
    return pattern;
}

// The punctuation that may trail an address and end its sentence instead.
bool trailsAddress(char c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '"';
}

QString spanText(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Empty pieces make no run, so callers may pass the gap between two adjacent matches unchecked.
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
        // Moves past the cleaned address, not to the match's end: if 20 matched bytes clean to 18,
        // the last 2 stay in the text and come out as plain. A skipped address leaves p alone, so
        // it joins the next plain piece.
        p = match.start + address.size();
    }
    if (p < text.size()) addPlain(spans, std::string_view(text).substr(p), mark);
}

// Makes a name match literally inside the pattern: C++ becomes C\+\+. Going byte by byte is fine
// for UTF-8, since the bytes of a multi-byte character never equal an ASCII one.
std::string escaped(std::string_view name) {
    static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{}/-)";
    std::string out;
    for (const char c : name) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

SaidParagraph saidParagraph(const QString& text) {
    const std::string utf8 = text.toStdString();
    const std::string lead = trimJsStart(utf8);
    // Tested on the untrimmed text, so even a leading or trailing newline rules out a heading.
    if (utf8.find('\n') != std::string::npos) return {text, false};
    const auto hashes = headingPattern().search(lead);
    if (!hashes) return {text, false};
    // The match takes in the blanks after the hashes: "## Plan" matches up to byte 3 and shows
    // "Plan".
    return {spanText(std::string_view(lead).substr(hashes->end)), true};
}

SaidMarks::SaidMarks(const QStringList& botNames) {
    std::vector<std::string> names;
    for (const auto& name : botNames)
        if (!name.isEmpty()) names.push_back(name.toStdString());
    if (names.empty()) return;
    // The longest name wins where names share a beginning.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return utf16Length(a) > utf16Length(b); });
    std::string alternatives;
    for (const auto& name : names) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += escaped(name);
    }
    // The group makes the @ and the word boundary apply to each name; without it they would bind
    // to the first and last alternatives alone. The boundary keeps @Ann from matching the start of
    // @Anna.
    auto pattern = Regex::compile("@(?:" + alternatives + R"()\b)", RegexFlags{.ignoreCase = true},
                                  kOutsidePatternLimits);
    if (pattern) _mentions = std::make_shared<const Regex>(std::move(*pattern));
}

void SaidMarks::withMentions(std::vector<SaidSpan>& spans, const std::string& text, SaidMark mark) const {
    if (!_mentions || text.find('@') == std::string::npos) {
        withLinks(spans, text, mark);
        return;
    }
    std::size_t p = 0;
    for (const auto& match : _mentions->searchAll(text)) {
        if (match.start > p) withLinks(spans, text.substr(p, match.start - p), mark);
        spans.push_back(SaidSpan{spanText(match.text()), mark, true, {}});
        p = match.end;
    }
    if (p < text.size()) withLinks(spans, text.substr(p), mark);
}

std::vector<SaidSpan> SaidMarks::spans(const QString& text) const {
    const std::string utf8 = text.toStdString();
    std::vector<SaidSpan> spans;
    // Most pieces hold no mark at all: they are not searched for one.
    if (utf8.find_first_of("*_`") == std::string::npos) {
        withMentions(spans, utf8, SaidMark::none);
        return spans;
    }
    std::size_t p = 0;
    for (const auto& match : markedPattern().searchAll(utf8)) {
        if (match.start > p) withMentions(spans, utf8.substr(p, match.start - p), SaidMark::none);
        const std::string& whole = match.text();
        if (whole.front() == '`') {
            // Code goes straight to addPlain, which keeps names and addresses inside it as plain
            // characters.
            addPlain(spans, std::string_view(whole).substr(1, whole.size() - 2), SaidMark::code);
        } else {
            const SaidMark mark = whole.front() == '*' ? SaidMark::bold : SaidMark::underline;
            // Drops two delimiter bytes at each end: "**hi**" is 6 bytes, so 2 are kept from
            // offset 2. The pattern guarantees at least 5 bytes, so the subtraction cannot wrap.
            withMentions(spans, whole.substr(2, whole.size() - 4), mark);
        }
        p = match.end;
    }
    if (p < utf8.size()) withMentions(spans, utf8.substr(p), SaidMark::none);
    return spans;
}

std::vector<SaidSpan> withMarks(const QString& text, const QStringList& botNames) {
    return SaidMarks(botNames).spans(text);
}

std::string cleanAddress(std::string address) {
    // One pass from the end: the trailing punctuation goes, then a closing parenthesis that
    // opens nowhere in what is left, then the punctuation before it, and so on. Counting the
    // parentheses once keeps the cost in step with the address, however long its tail.
    auto opens = std::count(address.begin(), address.end(), '(');
    auto closes = std::count(address.begin(), address.end(), ')');
    std::size_t end = address.size();
    for (;;) {
        while (end > 0 && trailsAddress(address[end - 1])) --end;
        // With "x(a))." the full stop goes, then one parenthesis as 1 opens against 2 closes; at 1
        // against 1 the loop ends with "x(a)". The opens count stays right because no opening
        // parenthesis is ever removed.
        if (end == 0 || address[end - 1] != ')' || opens >= closes) break;
        --end;
        --closes;
    }
    address.resize(end);
    return address;
}

}  // namespace velka::app
