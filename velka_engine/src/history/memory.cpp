/*
 * Turns notes into Markdown files and back, and builds the prompt's memory block from them. A
 * note's id is its file name, made by the slug rule, so saving under the same slug replaces the
 * earlier note. Loading parses the front matter of each file and sorts by the saved time; both the
 * trimming after a save and the prompt block depend on that newest-first order. The block splits
 * the loaded notes into those about the person and those about the work, ranks the latter against
 * the words of the task, and shows bodies until a budget is used up.
 */
#include "history/memory.hpp"

#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace velka::memory {

namespace {

constexpr std::size_t kSlugLength = 60;
// Person notes and work notes together never exceed this in one block.
constexpr std::size_t kMaxNotesInBlock = 40;
// When nothing fits the task, this many notes are shown in full all the same.
constexpr std::size_t kFallbackShown = 8;

bool isSlugChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Splits a note's leading "---" block into its inner lines; none without one.
std::optional<std::vector<std::string_view>> frontMatterLines(std::string_view text) {
    // Gives the line at `start` without its line break and moves `next` past it; `broken` tells
    // whether a line break ended it. A '\r' is dropped only before '\n', so files with Windows
    // line ends read the same.
    auto lineAt = [&text](std::size_t start, std::size_t& next, bool& broken) {
        std::size_t nl = text.find('\n', start);
        broken = nl != std::string_view::npos;
        std::size_t stop = broken ? nl : text.size();
        next = broken ? nl + 1 : text.size();
        std::string_view line = text.substr(start, stop - start);
        if (broken && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    std::size_t pos = 0;
    bool broken = false;
    // The first line must be exactly "---" and be followed by a line break; a text of "---" alone
    // has no block.
    if (lineAt(0, pos, broken) != "---" || !broken) return std::nullopt;
    std::vector<std::string_view> lines;
    while (pos < text.size()) {
        std::size_t next = 0;
        std::string_view line = lineAt(pos, next, broken);
        // A closing "---" counts even as the last line without a line break. Running out of text
        // before one means there is no front matter at all, so the collected lines are thrown
        // away.
        if (line == "---") return lines;
        lines.push_back(line);
        pos = next;
        if (!broken) break;
    }
    return std::nullopt;
}

std::string unquote(std::string value) {
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    // Each end is handled by itself and loses at most one quote.
    if (!value.empty() && isQuote(value.front())) value.erase(0, 1);
    if (!value.empty() && isQuote(value.back())) value.pop_back();
    return value;
}

std::string flattenLineBreaks(std::string_view body) {
    // A run of breaks becomes one space, so a blank line between paragraphs does not leave two and
    // the body stays on the single indented line under its title.
    static const Regex breaks = Regex::constant("[\\r\\n]+");
    return breaks.replace(body, " ");
}

std::string shownInFull(const StoredMemory& note) {
    return "- " + note.about + "\n  " + flattenLineBreaks(note.body);
}

bool isIndexNote(const StoredMemory& note) {
    // The ids "index" and "site-index" match but "reindex" does not; the title "Index of pages"
    // matches but "Indexes" does not.
    static const Regex indexId = Regex::constant("(^|-)index$");
    static const Regex indexTitle = Regex::constant("^index\\b", RegexFlags{.ignoreCase = true});
    return indexId.test(note.id) || indexTitle.test(trimJs(note.about));
}

}  // namespace

StoredMemory StoredMemory::fromJson(const Json& json) {
    StoredMemory m;
    m.id = textOr(json, "id");
    m.about = textOr(json, "about");
    // Any value other than "user", a missing one included, becomes "work", so no third kind gets
    // in from JSON.
    m.kind = textOr(json, "kind") == "user" ? "user" : "work";
    m.body = textOr(json, "body");
    m.at = textOr(json, "at");
    return m;
}

Json StoredMemory::toJson() const {
    Json j = Json::object();
    j["id"] = id;
    j["about"] = about;
    j["kind"] = kind;
    j["body"] = body;
    j["at"] = at;
    return j;
}

std::string slugOr(std::string_view text, std::string_view empty) {
    std::string lower = lowerUnicode(text);
    lower = replaceAll(lower, "'", "");
    lower = replaceAll(lower, "\xE2\x80\x99", "");  // ’
    std::string slug;
    for (char c : lower) {
        // "Don't panic!" arrives as "dont panic!" and leaves as "dont-panic": the space adds one
        // "-", the "!" another that is stripped at the end. Leading separators add nothing, and
        // the several bytes of a non-ASCII letter share one "-".
        if (isSlugChar(c)) {
            slug.push_back(c);
        } else if (!slug.empty() && slug.back() != '-') {
            slug.push_back('-');
        }
    }
    // Only ASCII is left here, so the cut cannot split a character. It may end on a "-", which is
    // why the stripping comes after it.
    if (slug.size() > kSlugLength) slug.resize(kSlugLength);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? std::string(empty) : slug;
}

std::string slugifyMemory(std::string_view text) { return slugOr(text, "note"); }

std::vector<std::string> keywordsOf(std::string_view text) {
    static const Regex word = Regex::constant("[a-z0-9]{4,}");
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& m : word.searchAll(lowerUnicode(text))) {
        // "Fix the API docs" gives only "docs", as the other words have three letters.
        if (seen.insert(m.text()).second) out.push_back(m.text());
    }
    return out;
}

std::string detail::_memoryRoot(const std::string& dataFolder, std::string_view botId) {
    return joinPath(layout::botDirectory(dataFolder, botId), "memory");
}

std::string detail::_memoryFile(const std::string& dataFolder, std::string_view botId, std::string_view noteId) {
    // The note id goes through the slug rule, so the id saveMemory returned and the title it was
    // made from lead to the same file.
    return joinPath(detail::_memoryRoot(dataFolder, botId), slugifyMemory(noteId) + ".md");
}

std::optional<StoredMemory> detail::_parseNote(std::string_view id, std::string_view text) {
    auto lines = frontMatterLines(text);
    if (!lines) return std::nullopt;
    static const Regex keyLine = Regex::constant("^([a-z]+):\\s*(.*)$");
    std::map<std::string, std::string> values;
    for (std::string_view raw : *lines) {
        auto m = keyLine.search(trimJs(raw));
        if (!m) continue;
        // A key that occurs twice keeps its last value; lines that are not of the form "key:
        // value" were skipped above.
        values[*m->groups[1]] = unquote(trimJs(m->groups[2].value_or("")));
    }
    StoredMemory note;
    note.id = std::string(id);
    note.body = withoutFrontMatter(text);
    if (note.body.empty()) return std::nullopt;
    auto value = [&values](const std::string& key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    // The title falls back from "about" to "description" and then to the id, so a note without
    // either still has one to show.
    note.about = !value("about").empty() ? value("about") : !value("description").empty() ? value("description") : note.id;
    note.kind = value("kind") == "user" ? "user" : "work";
    note.at = value("at");
    return note;
}

std::vector<StoredMemory> loadMemories(const std::string& dataFolder, std::string_view botId) {
    const std::string root = detail::_memoryRoot(dataFolder, botId);
    std::vector<StoredMemory> notes;
    for (const std::string& name : layout::entries(root, layout::EntryKind::files)) {
        if (!endsWith(name, ".md")) continue;
        std::string text;
        try {
            text = readTextFile(joinPath(root, name));
        } catch (const FileError&) {
            continue;
        }
        if (!isValidUtf8(text)) continue;
        if (auto note = detail::_parseNote(std::string_view(name).substr(0, name.size() - 3), text)) {
            notes.push_back(std::move(*note));
        }
    }
    // The times are compared as text, which orders ISO-8601 times of one format correctly. A note
    // without a time has an empty string and so sorts last, which also makes it the first to be
    // deleted when there are too many.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const StoredMemory& a, const StoredMemory& b) { return a.at > b.at; });
    return notes;
}

std::optional<StoredMemory> saveMemory(const std::string& dataFolder, std::string_view botId, const Memory& memory, const Clock& clock) {
    std::string body = trimJs(memory.body);
    if (body.empty()) return std::nullopt;
    const std::string slug = slugifyMemory(!memory.id.empty() ? memory.id : !memory.about.empty() ? memory.about : "note");
    const std::string root = detail::_memoryRoot(dataFolder, botId);
    layout::ensureDirectory(root);

    StoredMemory note;
    note.id = slug;
    note.about = trimJs(!memory.about.empty() ? memory.about : slug);
    note.kind = memory.kind == "user" ? "user" : "work";
    note.body = body;
    note.at = toIso(clock.now());

    // A line break in the title would end the "about" line early and spill into the front matter,
    // so it is written as a space.
    const std::string text = "---\nabout: " + replaceAll(note.about, "\n", " ") + "\nkind: " + note.kind +
                             "\nat: " + note.at + "\n---\n\n" + note.body + "\n";
    writeFileAtomic(joinPath(root, slug + ".md"), text);

    // Keep the newest notes; what cannot be deleted now goes at a later save.
    auto notes = loadMemories(dataFolder, botId);
    // With 121 notes only index 120, the oldest, is removed. The path is built from the id as
    // loaded, which is the real file name, and not slugged again, since a file put there by hand
    // may have a name the slug rule would change.
    for (std::size_t i = kMaxNotes; i < notes.size(); ++i) {
        std::error_code ignored;
        fs::remove(joinPath(root, notes[i].id + ".md"), ignored);
    }
    return note;
}

bool forgetMemory(const std::string& dataFolder, std::string_view botId, std::string_view noteId) {
    try {
        std::error_code ec;
        bool removed = fs::remove(detail::_memoryFile(dataFolder, botId, noteId), ec);
        return removed && !ec;
    } catch (const std::exception&) {
        return false;
    }
}

std::string describeMemories(const std::string& dataFolder, std::string_view botId, std::string_view taskText) {
    const auto notes = loadMemories(dataFolder, botId);
    if (notes.empty()) return "";

    std::vector<StoredMemory> person;
    struct Ranked {
        const StoredMemory* note;
        std::size_t fit;
        bool index;
        std::size_t order;
    };
    std::vector<Ranked> work;
    const bool blankTask = trimJs(taskText).empty();
    const auto taskWordList = keywordsOf(taskText);
    const std::set<std::string> taskWords(taskWordList.begin(), taskWordList.end());
    for (const auto& note : notes) {
        if (note.kind == "user") {
            person.push_back(note);
            continue;
        }
        std::size_t fit = 0;
        if (!blankTask) {
            // Both word lists are free of repeats, so the fit is the number of different shared
            // words. A note "deploy-steps" titled "Deploy steps for staging" has deploy, steps and
            // staging; the task "Check staging deploy" gives it 2.
            for (const auto& w : keywordsOf(note.id + " " + note.about)) fit += taskWords.count(w);
        }
        // The pointer stays valid because `notes` is const and outlives the ranking; `order` keeps
        // the newest first among equals.
        work.push_back({&note, fit, isIndexNote(note), work.size()});
    }

    std::stable_sort(work.begin(), work.end(), [](const Ranked& a, const Ranked& b) {
        if (a.index != b.index) return a.index;
        if (a.fit != b.fit) return a.fit > b.fit;
        return a.order < b.order;
    });
    // Person notes take their places first: with 3 of them 37 work notes may follow, with 40 or
    // more none. The test before the subtraction keeps the unsigned result from wrapping round.
    const std::size_t allowed = person.size() >= kMaxNotesInBlock ? 0 : kMaxNotesInBlock - person.size();
    if (work.size() > allowed) work.resize(allowed);

    std::size_t total = 0;
    std::vector<const StoredMemory*> shown;
    std::vector<const StoredMemory*> titles;
    for (const auto& r : work) {
        std::size_t length = utf16Length(r.note->body);
        // A body that would pass the budget drops to its title, but later and shorter ones are
        // still tried. Fitting bodies of 12000, 9000 and 5000 show the first and third, 17000 in
        // all. Person notes are not counted.
        if ((r.fit > 0 || r.index) && total + length <= kShownBudget) {
            shown.push_back(r.note);
            total += length;
        } else {
            titles.push_back(r.note);
        }
    }
    // Reached when no index note and no note sharing a word with the task could be shown. The best
    // ranked are then taken in order, stopping at the first that does not fit the budget, and
    // removed from the titles so that none is listed twice.
    if (shown.empty()) {
        std::size_t taken = 0;
        while (taken < titles.size() && taken < kFallbackShown) {
            std::size_t length = utf16Length(titles[taken]->body);
            if (total + length > kShownBudget) break;
            shown.push_back(titles[taken]);
            total += length;
            ++taken;
        }
        titles.erase(titles.begin(), titles.begin() + static_cast<std::ptrdiff_t>(taken));
    }

    std::vector<std::string> parts;
    if (!person.empty()) {
        std::vector<std::string> lines;
        for (const auto& note : person) lines.push_back(shownInFull(note));
        parts.push_back("What you know about the person you work for:\n" + joinText(lines, "\n"));
    }
    if (!shown.empty()) {
        std::vector<std::string> lines;
        for (const auto* note : shown) lines.push_back(shownInFull(*note));
        parts.push_back("What you know about this board and the work:\n" + joinText(lines, "\n"));
    }
    if (!titles.empty()) {
        std::vector<std::string> lines;
        for (const auto* note : titles) lines.push_back("- " + note->about);
        parts.push_back(
            "You have also written these notes. They do not look relevant to this task so only their titles are "
            "here; if one of them is what this task needed, say so in your report.\n" +
            joinText(lines, "\n"));
    }
    return joinText(parts, "\n\n");
}

}  // namespace velka::memory
