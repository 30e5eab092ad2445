/*
 * Refuses ids that cannot become file or folder names, throwing `std::invalid_argument` with a
 * sentence that quotes the id. Scripts have a rule of their own here; for the other kinds the
 * checks compare or measure what `layout::safeSegment` makes of the id. Nothing here touches the
 * disk or changes the board, yet several refusals say that nothing was saved, so callers must run
 * these checks before their first write.
 */
#include "store/name_limits.hpp"

#include "base/log.hpp"
#include "store/layout.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace velka::name_limits {

namespace {

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::bot: return "bot";
        case Kind::skill: return "skill";
        case Kind::plugin: return "plug-in";
        case Kind::script: return "script";
        case Kind::recording: return "recording";
    }
    return "";
}

// The id as a sentence shows it: quoted, cut when long, control characters written out.
std::string shown(std::string_view id) {
    // Counted in bytes, not characters. When a two-byte character fills bytes 39 and 40, the cut
    // at 40 falls on its second byte and steps back to 39, dropping the character whole.
    constexpr std::size_t kShown = 40;
    if (id.size() <= kShown) return "\"" + logSafe(id) + "\"";
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;  // never inside a character
    return "\"" + logSafe(id.substr(0, cut)) + "…\"";
}

const std::string kLongest = std::to_string(kLongestName);

bool isScriptName(std::string_view id) {
    // Both need their own test: `all_of` is true for an empty id, and "lib" is made of allowed
    // letters.
    if (id.empty() || id == "lib") return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// What a name of the kind is made of, after the refusal's own words; a script's creation
// already says it in its own words, so its refusal says nothing more.
std::string madeOf(Kind kind) {
    switch (kind) {
        case Kind::script: return "";
        case Kind::bot:
        case Kind::skill:
        case Kind::plugin:
        case Kind::recording:
            return ": use letters, digits, \".\", \"_\" and \"-\", at most " + kLongest +
                   " of them, not beginning with \".\" or \"_\" nor ending with \".\"";
    }
    return "";
}

}  // namespace

bool isOwnName(Kind kind, std::string_view id) {
    if (id.size() > kLongestName) return false;
    if (kind == Kind::script) return isScriptName(id);
    // ".removed" is refused anywhere in the id, not just at its end, so "a.removed.2" fails too.
    return layout::safeSegment(id) == id && id.find(".removed") == std::string_view::npos;
}

void requireOwnName(Kind kind, std::string_view id) {
    if (isOwnName(kind, id)) return;
    throw std::invalid_argument(shown(id) + " is not a " + kindName(kind) + " name" + madeOf(kind));
}

void requireFolderName(Kind kind, std::string_view id) {
    std::size_t length = layout::safeSegment(id).size();
    // So a plug-in's folder name may have at most 236 bytes: 236 + 3 = 239 passes, 237 + 3 = 240
    // is refused.
    if (kind == Kind::plugin) length += 3;  // its module, "<folder>.py", lies in the folder
    if (length <= kLongestName) return;
    throw std::invalid_argument(std::string("the ") + kindName(kind) + " id " + shown(id) +
                                " is too long to name its folder (at most " + kLongest +
                                " characters); nothing was saved");
}

void requireOwnFolders(Kind kind, const std::vector<std::string>& ids, const std::vector<bool>& checked) {
    std::map<std::string, std::vector<std::size_t>> byFolder;
    for (std::size_t i = 0; i < ids.size(); ++i) byFolder[layout::safeSegment(ids[i])].push_back(i);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A `checked` shorter than `ids` leaves the remaining ids unchecked.
        if (i >= checked.size() || !checked[i]) continue;
        const std::string folder = layout::safeSegment(ids[i]);
        const std::vector<std::size_t>& sharing = byFolder[folder];
        if (sharing.size() < 2) continue;
        // Positions were pushed in ascending order. With 0, 2 and 5 sharing a folder, id 0 is
        // paired with 2, and ids 2 and 5 with 0.
        const std::size_t other = sharing[0] == i ? sharing[1] : sharing[0];
        const std::string what = kindName(kind);
        if (ids[i] == ids[other]) {
            throw std::invalid_argument("two " + what + "s have the id " + shown(ids[i]) + "; nothing was saved");
        }
        // The lower position is named first, whichever of the two was being checked.
        throw std::invalid_argument("the " + what + " ids " + shown(ids[std::min(i, other)]) + " and " +
                                    shown(ids[std::max(i, other)]) + " would share the folder " + shown(folder) +
                                    "; give one of them another id. Nothing was saved");
    }
}

std::size_t longestTaskFileName(std::string_view id, std::string_view number) {
    const std::string plain = layout::taskFileName(number.empty() ? id : number);
    // Must match the longest form `collisionName` and `taskFileCandidates` build in
    // persistence.cpp, where "." and the id's segment go in before ".json". A plain name "12.json"
    // with the segment "abc" gives "12.abc.json": 7 + 1 + 3 = 11.
    return plain.size() + 1 + layout::safeSegment(id).size();
}

void requireTaskFileName(std::string_view id, std::string_view number) {
    if (longestTaskFileName(id, number) <= kLongestName) return;
    throw std::invalid_argument("the task " + shown(id) + " numbered " + shown(number) +
                                " would need a file name longer than " + kLongest +
                                " characters; give it a shorter number or id. Nothing was saved");
}

}  // namespace velka::name_limits
