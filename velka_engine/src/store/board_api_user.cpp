// The board operations on the person using the board: name, avatar, details and photo.
#include "store/board_api.hpp"

#include "store/board_store.hpp"

#include "platform/crypto.hpp"
#include "store/data_root.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/write_plan.hpp"
#include "platform/platform.hpp"
#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

namespace velka::board_api {

namespace fs = std::filesystem;

namespace {

// Pairs the type in a data address with the file ending: saving goes from mime to extension,
// loading from extension to mime.
struct ImageType {
    std::string_view mime;
    std::string_view extension;
};

// In this order.
constexpr std::array<ImageType, 4> kImageTypes{{
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/webp", ".webp"},
    {"image/gif", ".gif"},
}};

// Worked out from the store's data root on each call; clearUserPhoto expects that this can throw.
fs::path userFolder(Store& store) { return fs::path(layout::userFolder(store.dataRoot())); }

bool isPhotoName(std::string_view name) {
    // The prefix includes the dot, while the cut below at 6 drops only "avatar" and keeps it:
    // "avatar.png" leaves ".png", which matches. "avatar.png.tmp" and "avatar.jpeg" match no type.
    if (!startsWith(name, "avatar.")) return false;
    for (const ImageType& type : kImageTypes) {
        if (name.substr(6) == type.extension) return true;
    }
    return false;
}

// The photo's file: the first "avatar.<png|jpg|webp|gif>" in the folder "user".
std::optional<fs::path> photoIn(const fs::path& folder) {
    // With several photos present, the order in which the folder's entries are listed decides.
    for (const std::string& name : layout::entries(folder.string(), layout::EntryKind::files)) {
        if (isPhotoName(name)) return folder / name;
    }
    return std::nullopt;
}

// The letters of every script (Unicode general category L).
bool isLetter(UChar32 c) { return (U_MASK(u_charType(c)) & U_GC_L_MASK) != 0; }
// Digits of other scripts are not accepted, although letters of every script are.
bool isAsciiDigit(UChar32 c) { return c >= '0' && c <= '9'; }

// Gives whole characters, so that length and letter tests do not count a surrogate pair as two.
std::vector<UChar32> codePoints(std::string_view text) {
    const std::u16string units = toUtf16(text);
    std::vector<UChar32> out;
    const int32_t length = static_cast<int32_t>(units.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Moves i on by one or two units itself, which is why the loop has no step of its own.
        U16_NEXT(units.data(), i, length, c);
        out.push_back(c);
    }
    return out;
}

// A login name that can stand for a person's name: a letter, then at most 39 letters,
// digits, ".", "_" or "-".
bool looksLikeName(std::string_view login) {
    // The empty test comes before front(), and the limit counts code points, not bytes.
    const std::vector<UChar32> chars = codePoints(login);
    if (chars.empty() || chars.size() > 40 || !isLetter(chars.front())) return false;
    return std::all_of(chars.begin() + 1, chars.end(), [](UChar32 c) {
        return isLetter(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == '-';
    });
}

// Compares in lower case, so "Root" and "ADMIN" are caught as well; only a whole match counts, so
// "rooty" passes.
bool isMachineAccount(std::string_view login) {
    const std::string lower = lowerUnicode(login);
    for (std::string_view account : {"root", "admin", "administrator", "user", "ubuntu", "ec2-user"}) {
        if (lower == account) return true;
    }
    return false;
}

// The first character of a piece in upper case, the rest unchanged.
std::string capitalised(std::string_view piece) {
    // The piece must not be empty, since its first character is read without a test; the caller
    // skips empty pieces.
    const std::u16string units = toUtf16(piece);
    int32_t end = 0;
    UChar32 first = 0;
    U16_NEXT(units.data(), end, static_cast<int32_t>(units.size()), first);
    return upperUnicode(fromUtf16(std::u16string_view(units).substr(0, static_cast<std::size_t>(end)))) +
           fromUtf16(std::u16string_view(units).substr(static_cast<std::size_t>(end)));
}

// "=" is accepted at any place here; whether the text as a whole decodes is left to base64Decode.
// Line breaks and the "-" and "_" of the URL form are refused.
bool isBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

}  // namespace

// Trims first, so blanks around the text do not use up the limit.
std::string detail::_clip(std::string_view text, std::size_t limit) { return utf16Cut(trimJs(text), limit); }

std::string detail::_accountName() {
    try {
        // The first variable that is set ends the search, even if only blanks are in it; the
        // result is then empty.
        std::string login;
        for (const char* variable : {"USER", "LOGNAME", "USERNAME"}) {
            if (auto value = platform::env(variable)) {
                login = trimJs(*value);
                break;
            }
        }
        if (login.empty() || isMachineAccount(login) || !looksLikeName(login)) return "";
        std::string name;
        std::size_t at = 0;
        // "anna.maria-k" becomes "Anna Maria K". Doubled separators give empty pieces, which are
        // skipped. After a trailing one, at equals the size, which substr still allows and which
        // yields a last empty piece.
        while (at <= login.size()) {
            const std::size_t stop = login.find_first_of("._-", at);
            const std::string_view piece =
                std::string_view(login).substr(at, stop == std::string::npos ? std::string::npos : stop - at);
            if (!piece.empty()) name += (name.empty() ? "" : " ") + capitalised(piece);
            if (stop == std::string::npos) break;
            at = stop + 1;
        }
        return name;
    } catch (const std::exception&) {
        return "";
    }
}

// A stored name of blanks counts as none, so saving an empty name brings back the one made from
// the login.
std::string loadUserName(Store& store) {
    const Config& board = detail::_config(store);
    if (board.userName) {
        std::string trimmed = trimJs(*board.userName);
        if (!trimmed.empty()) return trimmed;
    }
    return detail::_accountName();
}

void saveUserName(Store& store, std::string_view name) {
    // Clipped before the mutation; the callback moves the text out, so it must run only once.
    std::string clipped = detail::_clip(name, kNameLimit);
    detail::_mutate(store, [&clipped](Config& board) { board.userName = std::move(clipped); }, {Section::core});
}

std::string loadUserAvatar(Store& store) {
    const Config& board = detail::_config(store);
    return board.userAvatar.value_or("");
}

void saveUserAvatar(Store& store, std::string_view avatar) {
    std::string clipped = detail::_clip(avatar, kAvatarLimit);
    detail::_mutate(store, [&clipped](Config& board) { board.userAvatar = std::move(clipped); }, {Section::core});
}

// An absent value leaves the field alone, while empty text is stored and so clears it. Both fields
// go into one mutation and are written together.
void saveUserDetails(Store& store, std::optional<std::string> email, std::optional<std::string> lastName) {
    detail::_mutate(store, 
        [&](Config& board) {
            if (lastName) board.userLastName = detail::_clip(*lastName, kLastNameLimit);
            if (email) board.userEmail = detail::_clip(*email, kEmailLimit);
        },
        {Section::core});
}

bool saveUserPhoto(Store& store, std::string_view dataAddress) {
    // "data:" image type ";base64," and the base64 letters, nothing else.
    if (!startsWith(dataAddress, "data:")) return false;
    // In "data:image/png;base64,AAAA" the marker is at 14, so the type is the 9 characters from 5
    // on and the letters start at 22. Extra parameters would become part of the type and match
    // none.
    const std::size_t marker = dataAddress.find(";base64,");
    if (marker == std::string_view::npos) return false;
    const std::string_view mime = dataAddress.substr(5, marker - 5);
    const std::string_view encoded = dataAddress.substr(marker + 8);
    auto type = std::find_if(kImageTypes.begin(), kImageTypes.end(), [&](const ImageType& t) { return t.mime == mime; });
    if (type == kImageTypes.end() || encoded.empty()) return false;
    if (!std::all_of(encoded.begin(), encoded.end(), isBase64Letter)) return false;
    std::optional<std::string> bytes = crypto::base64Decode(encoded);
    // The limit applies to the decoded bytes, not to the longer text. Up to here nothing has been
    // written, so a refused photo changes nothing.
    if (!bytes || bytes->empty() || bytes->size() > kPhotoLimit) return false;

    const fs::path folder = userFolder(store);
    layout::ensureDirectory(folder.string());
    // The new photo is written whole before any older one goes, so a failed write keeps the
    // photo there was.
    const std::string name = "avatar" + std::string(type->extension);
    writeFileAtomic((folder / name).string(), *bytes);
    // Removes photos with another ending, so that photoIn cannot find an older one: after saving
    // "avatar.webp", an "avatar.png" goes. Folder and name are captured by value and do not depend
    // on this call's locals.
    whenWritten([folder, name] {
        for (const std::string& other : layout::entries(folder.string(), layout::EntryKind::files)) {
            if (other == name || !isPhotoName(other)) continue;
            std::error_code ignored;
            fs::remove(folder / other, ignored);
        }
    });
    // Stores the word "photo" as the avatar, not the picture, and comes after the file has been
    // handed over for writing.
    saveUserAvatar(store, "photo");
    return true;
}

// The type comes from the file's ending, not from its content. No photo, an unreadable file and a
// missing folder all give empty text.
std::string loadUserPhoto(Store& store) {
    try {
        std::optional<fs::path> path = photoIn(userFolder(store));
        if (!path) return "";
        const std::string file = path->string();
        auto type = std::find_if(kImageTypes.begin(), kImageTypes.end(),
                                 [&](const ImageType& t) { return endsWith(file, t.extension); });
        if (type == kImageTypes.end()) return "";
        return "data:" + std::string(type->mime) + ";base64," + crypto::base64Encode(readTextFile(file));
    } catch (const std::exception&) {
        return "";
    }
}

void clearUserPhoto(Store& store) {
    std::string folder;
    try {
        // Resolved now rather than in the callback, which then needs only the path and holds no
        // reference to the store.
        folder = userFolder(store).string();
    } catch (const std::exception&) {
        return;  // no data folder: no photo
    }
    whenWritten([folder] {
        try {
            if (std::optional<fs::path> path = photoIn(folder)) {
                std::error_code ignored;
                fs::remove(*path, ignored);
            }
        } catch (const std::exception&) {
            // The photo stays; nothing the person can act on.
        }
    });
}

}  // namespace velka::board_api
