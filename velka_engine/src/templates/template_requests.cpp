/*
 * Picks the template a chat message asks for by passing it through a chain of word tests, each of
 * which can end the search with none. templateFor first chooses which sentence to judge, the
 * message or the one before it, then drops questions and messages that mention a task, and only
 * then loads the templates and compares phrases. Text and phrases are reduced to the same plain
 * words before they meet, so case and punctuation don't count. The only state is the compiled
 * patterns.
 */
#include "templates/template_requests.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "templates/templates.hpp"

#include <algorithm>
#include <array>

namespace velka {

namespace {

// Made once per process.
const Regex& builds() {
    // The word boundaries keep other forms out: "create" and "creating" match, "created" does not.
    // Case is ignored here because _asksToCreate hands over the text as it was typed.
    static const Regex pattern = Regex::constant(
        R"(\b(create|creating|set up|setting up|configure|configuring|connect to a|connect to another|register|install)\b)",
        RegexFlags{.ignoreCase = true});
    return pattern;
}

const Regex& aboutATask() {
    static const Regex pattern = Regex::constant(R"(\b(tasks?|task-\d+)\b)", RegexFlags{.ignoreCase = true});
    return pattern;
}

bool isConnectionWord(std::string_view word) {
    static constexpr std::array<std::string_view, 19> kWords = {
        "server", "servers", "account", "accounts", "connection", "connections", "mailbox",
        "mailboxes", "share", "shares", "host", "hosts", "database", "databases", "repo",
        "repos", "repository", "integration", "integrations"};
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

bool isAnotherWord(std::string_view word) {
    static constexpr std::array<std::string_view, 7> kWords = {"new", "another", "second", "third", "extra", "add", "adding"};
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// The text with every match of the pattern replaced.
std::string replaceMatches(const Regex& pattern, std::string_view text, std::string_view with) {
    std::string out;
    // `at` is the end of the last match. The text between matches is copied as it stands, and with
    // no match the whole text comes back.
    std::size_t at = 0;
    for (const RegexMatch& m : pattern.searchAll(text)) {
        out.append(text.substr(at, m.start - at));
        out.append(with);
        at = m.end;
    }
    out.append(text.substr(at));
    return out;
}

// The lower-cased text with every run of characters other than a-z and 0-9 made one blank.
std::string plainWords(std::string_view text) {
    std::string out;
    bool gap = false;
    for (char c : lowerUnicode(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // The blank is written only when another kept character follows, so the result has
            // none at either end: "E-Mail: Server 2!" gives "e mail server 2". Accented letters
            // count as gaps too.
            if (gap && !out.empty()) out += ' ';
            out += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

std::vector<std::string> splitAtBlanks(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        // For the last piece `find` gives npos, which the minimum turns into the end of the text;
        // `end + 1` then ends the loop. Blanks in a row yield no empty pieces.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

namespace detail {

std::vector<std::string> _wordsOf(std::string_view text) { return splitAtBlanks(plainWords(text)); }

bool _nearlySame(std::string_view word, std::string_view phraseWord) {
    if (word == phraseWord) return true;
    // Short words must be exact: "git" never stands for "got".
    if (phraseWord.size() < 4) return false;
    // With the lengths at most one apart, a single edit can only be one letter changed (equal
    // lengths) or one letter extra in the longer word. That is why the loop below needs no search
    // for the best alignment.
    const std::size_t a = word.size();
    const std::size_t b = phraseWord.size();
    if ((a > b ? a - b : b - a) > 1) return false;
    std::size_t i = 0;
    std::size_t j = 0;
    int edits = 0;
    while (i < a && j < b) {
        if (word[i] == phraseWord[j]) {
            ++i;
            ++j;
            continue;
        }
        if (++edits > 1) return false;
        // After a mismatch only the longer word moves on, which skips its extra letter. "mailbx"
        // against "mailbox" differs at x and o, skips the o, then meets x with x: one edit, so
        // they match. Two swapped letters count as two changes and fail.
        if (a > b) ++i;
        else if (b > a) ++j;
        else {
            ++i;
            ++j;
        }
    }
    // Letters left over at the end count as edits: "mail" against "mails" leaves the loop with no
    // edits and one letter over, which is still allowed.
    return edits + (a - i) + (b - j) <= 1;
}

bool _saysPhrase(const std::vector<std::string>& words, std::string_view phrase) {
    const std::vector<std::string> pieces = splitAtBlanks(phrase);
    // An empty phrase would otherwise fit at the first position of any text.
    if (pieces.empty() || pieces.size() > words.size()) return false;
    for (std::size_t start = 0; start + pieces.size() <= words.size(); ++start) {
        bool all = true;
        for (std::size_t k = 0; k < pieces.size() && all; ++k) all = _nearlySame(words[start + k], pieces[k]);
        if (all) return true;
    }
    return false;
}

std::optional<TemplateDefinition> _match(std::string_view text, const std::vector<TemplateDefinition>& templates) {
    const std::vector<std::string> words = _wordsOf(text);
    // The order of the templates decides when several fit, since the first hit is returned. A
    // phrase made only of punctuation has no plain words and is skipped.
    for (const TemplateDefinition& t : templates) {
        for (const std::string& phrase : t.matches) {
            const std::string plain = plainWords(phrase);
            if (!plain.empty() && _saysPhrase(words, plain)) return t;
        }
    }
    return std::nullopt;
}

bool _asksWhether(std::string_view text) {
    static const Regex lead = Regex::constant("^[^a-z]+");
    static const Regex filler = Regex::constant(R"(^(hey|hi|hello|ok|okay|so|and|but|please)\b[\s,]*)");
    static const Regex asking = Regex::constant(R"(^(can|could|are|is|am|do|does|did|will|would|should|have|has|may|might)\b)");
    static const Regex wondering = Regex::constant(R"(^(what|which|how|why|who|whose|when|where)\b)");
    // The patterns know only small letters and look at the start, so the text is lower-cased and
    // its leading marks removed first. "Hey, can you connect my mailbox" becomes "can you connect
    // my mailbox", a question by its first word; a question mark plays no part.
    std::string s = lowerUnicode(trimJs(text));
    s = replaceMatches(lead, s, "");
    // Only one filler word goes: the pattern is anchored, so it matches once at most.
    s = replaceMatches(filler, s, "");
    return asking.test(s) || wondering.test(s);
}

bool _saysGoAhead(std::string_view text) {
    static const Regex notLetters = Regex::constant(R"([^a-z\s])");
    static const Regex blanks = Regex::constant(R"(\s+)");
    static const Regex agreeing = Regex::constant(R"(^(yes|yep|yeah|yup|sure|ok|okay|please|go|do)\b)");
    static const Regex refusing = Regex::constant(R"(\b(not|dont|no)\b)");
    std::string s = lowerUnicode(trimJs(text));
    // Marks are deleted, not turned into blanks, so "don't" becomes "dont", the form the refusing
    // pattern lists. "Yes, do it!" becomes "yes do it", three words, and agrees.
    s = replaceMatches(notLetters, s, "");
    s = trimJs(replaceMatches(blanks, s, " "));
    if (s.empty()) return false;
    // A longer sentence probably says something of its own, so it is judged by itself even when it
    // starts with "yes".
    if (splitAtBlanks(s).size() > 5) return false;
    return agreeing.test(s) && !refusing.test(s);
}

bool _asksToCreate(std::string_view text) {
    if (builds().test(text)) return true;
    const std::vector<std::string> words = _wordsOf(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!isAnotherWord(words[i])) continue;
        // The connection word may stand up to three words after the first one, which leaves room
        // for a description: "another work mail server" has "server" exactly three words on.
        for (std::size_t k = i + 1; k < words.size() && k <= i + 3; ++k)
            if (isConnectionWord(words[k])) return true;
    }
    return false;
}

}  // namespace detail

std::optional<TemplateDefinition> templateFor(const std::string& dataFolder, std::string_view message, std::string_view previous,
                                              const std::vector<std::string>& pluginIds) {
    using namespace detail;
    // A short "yes" answers the previous sentence: that is the one to match.
    const std::string_view text = (!previous.empty() && _saysGoAhead(message)) ? previous : message;
    // A go-ahead to an earlier sentence is never taken for a question.
    if (text != previous && _asksWhether(message)) return std::nullopt;
    // This and the question test come before the templates are loaded, so most other chat costs no
    // disk reads.
    if (aboutATask().test(message)) return std::nullopt;
    auto found = _match(text, loadTemplates(dataFolder));
    if (!found) return std::nullopt;
    // The underscore ends the prefix: with prefix "mail", the id "mail_work" counts as built from
    // this template and "mailbox_work" does not.
    const std::string idPrefix = found->prefix + "_";
    const bool built = std::any_of(pluginIds.begin(), pluginIds.end(),
                                   [&](const std::string& id) { return startsWith(id, idPrefix); });
    if (!built) return found;
    // The board already has a server of this kind: only an explicit ask makes another.
    return _asksToCreate(text) ? found : std::nullopt;
}

}  // namespace velka
