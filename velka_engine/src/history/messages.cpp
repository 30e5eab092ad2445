/*
 * Stores each board's chat conversations as JSON files in that board's folder, next to a pointer
 * file naming the current one. The caller's session picks the board, and the public functions turn
 * it into a folder for the helpers. Loading and appending go through currentIn, which brings in
 * files of older layouts, follows the pointer and starts a conversation if none is left. A
 * conversation's id is its file name and comes from its title, so a new title can move the file,
 * and the pointer has to follow. Redaction covers the conversations first, then the other files,
 * then the input history.
 */
#include "history/messages.hpp"

#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "history/history.hpp"
#include "history/memory.hpp"
#include "base/redact.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace velka {

Json ChatSession::toJson() const {
    Json list = Json::array();
    for (const auto& m : messages) list.push_back(m.toJson());
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["startedAt"] = startedAt;
    j["messages"] = std::move(list);
    return j;
}

// An argument of none keeps the present value, while an empty string or an empty list does replace
// it.
ChatSession ChatSession::copyWith(std::optional<std::string> newId, std::optional<std::string> newName,
                                  std::optional<std::vector<StoredMessage>> newMessages) const {
    ChatSession s = *this;
    if (newId) s.id = std::move(*newId);
    if (newName) s.name = std::move(*newName);
    if (newMessages) s.messages = std::move(*newMessages);
    return s;
}

}  // namespace velka

namespace velka::messages {

namespace {

constexpr std::size_t kTitleWords = 8;
constexpr std::size_t kTitleLength = 60;
const std::string kPointer = ".current";
const std::string kFlatBoard = "work";

// The board "messages:board" chose last, kept with the engine's requests: every caller of the
// chat store that names no board (the board's requests, and the board facade for a task
// without a category) reads it.
std::string fallbackBoard(const ChatFolder& chats) {
    return chats.chosenBoard && !chats.chosenBoard->empty() ? *chats.chosenBoard : kFlatBoard;
}

std::string now(const ChatFolder& chats) { return toIso((chats.clock ? *chats.clock : systemClock()).now()); }

std::string messagesDir(const ChatFolder& chats) { return layout::messagesRoot(chats.dataFolder); }

std::string boardFolder(const ChatFolder& chats, std::string_view board) { return joinPath(messagesDir(chats), layout::safeSegment(board)); }

std::string currentBoard(const ChatFolder& chats, const Session& session) {
    // An empty board id is treated like a missing one; both lead to the board chosen last, or to
    // "work" when none was chosen.
    if (session.boardId && !session.boardId->empty()) return *session.boardId;
    return fallbackBoard(chats);
}

bool exists(const std::string& path) {
    std::error_code ec;
    // With the error code a path that cannot be examined counts as absent instead of throwing.
    return fs::exists(path, ec);
}

std::vector<std::string> takenIds(const std::string& folder) {
    std::vector<std::string> ids;
    for (const auto& name : layout::entries(folder, layout::EntryKind::files)) {
        // The pointer file and copies with another ending are passed over, so they never appear as
        // conversations.
        if (endsWith(name, ".json")) ids.push_back(name.substr(0, name.size() - 5));
    }
    return ids;
}

// Compares the id with the names in the folder listing and does not probe a path, so an id holding
// a path separator matches nothing. Callers that receive an id from outside check it here before
// they build a path from it.
bool isTaken(const std::string& folder, std::string_view id) {
    const auto ids = takenIds(folder);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string sessionPath(const std::string& folder, std::string_view id) { return joinPath(folder, std::string(id) + ".json"); }

// A conversation file read, or none when there is none or it cannot be used (then it is
// set aside as ".invalid").
std::optional<ChatSession> readSession(const ChatFolder& chats, const std::string& folder, const std::string& id) {
    const std::string path = sessionPath(folder, id);
    if (!exists(path)) return std::nullopt;
    try {
        Json value = readJson(path);
        const Json* list = nullptr;
        // A bare array is accepted as the list of messages; such a file has no title or start
        // time, so both are derived below. An object without "messages" is an empty conversation.
        if (value.is_array()) {
            list = &value;
        } else if (value.is_object()) {
            const Json* m = field(value, "messages");
            // Thrown to reach the handlers below, which set the file aside; treating it as empty
            // would let the next write replace its content.
            if (m && !m->is_array()) throw JsonParseError("expected messages");
            list = m;
        }
        ChatSession session;
        session.id = id;
        if (list) {
            for (const auto& item : *list) {
                if (!item.is_object()) continue;
                const Json* itemId = field(item, "id");
                // Entries without a text id are skipped, not treated as an error. They are gone
                // from the file once the conversation is next written.
                if (!itemId || !itemId->is_string()) continue;
                session.messages.push_back(StoredMessage::fromJson(item));
            }
        }
        const Json* name = value.is_object() ? field(value, "name") : nullptr;
        session.name = name && name->is_string() && !trimJs(name->get<std::string>()).empty() ? name->get<std::string>() : id;
        const Json* started = value.is_object() ? field(value, "startedAt") : nullptr;
        // Without a stored start time the first message's time stands in, and for an empty
        // conversation the present time. Nothing is written here, so that last value differs from
        // read to read until the conversation is saved.
        if (started && started->is_string()) {
            session.startedAt = started->get<std::string>();
        } else if (!session.messages.empty()) {
            session.startedAt = session.messages.front().at;
        } else {
            session.startedAt = now(chats);
        }
        return session;
    } catch (const FileError& e) {
        quarantine(path, e.what());
    } catch (const JsonParseError& e) {
        quarantine(path, e.what());
    } catch (const TypeError& e) {
        quarantine(path, e.what());
    }
    return std::nullopt;
}

void writeSession(const std::string& folder, const ChatSession& session) {
    writeJson(sessionPath(folder, session.id), session.toJson());
}

// The pointer's text, trimmed; empty when it cannot be read.
std::string readPointerText(const std::string& folder) {
    // This is the raw text, whether or not its conversation still exists. Moving and redacting
    // need that; choosing the current conversation goes through readPointer instead.
    try {
        return trimJs(readTextFile(joinPath(folder, kPointer)));
    } catch (const FileError&) {
        return "";
    }
}

// The conversation the pointer names, when it names one of the board's conversations.
std::optional<std::string> readPointer(const std::string& folder) {
    std::string id = readPointerText(folder);
    // A pointer to a conversation that is gone counts as no pointer, which makes currentIn choose
    // another.
    if (id.empty() || !isTaken(folder, id)) return std::nullopt;
    return id;
}

void writePointer(const std::string& folder, const std::string& id) { writeFileAtomic(joinPath(folder, kPointer), id); }

std::string freeIdFromSlug(const std::string& folder, const std::string& slug) {
    const auto ids = takenIds(folder);
    const std::set<std::string> taken(ids.begin(), ids.end());
    if (!taken.contains(slug)) return slug;
    // Numbering starts at 2: with "plan" and "plan-2" taken the result is "plan-3". The loop ends
    // because the set of taken ids is finite.
    for (std::int64_t n = 2;; ++n) {
        std::string candidate = slug + "-" + std::to_string(n);
        if (!taken.contains(candidate)) return candidate;
    }
}

std::string freeId(const std::string& folder, std::string_view name) { return freeIdFromSlug(folder, slugify(name)); }

// Gives the conversation `newName`, moving it to the id that name makes when that differs;
// the pointer follows a moved current conversation.
ChatSession moveTo(const std::string& folder, const ChatSession& session, const std::string& newName) {
    // A title that differs only in case or punctuation, such as "Plan!" for "plan", makes the same
    // id, so the file is rewritten in place and the pointer stays right.
    if (slugify(newName) == session.id) {
        ChatSession renamed = session.copyWith(std::nullopt, newName, std::nullopt);
        writeSession(folder, renamed);
        return renamed;
    }
    ChatSession renamed = session.copyWith(freeId(folder, newName), newName, std::nullopt);
    // The new file is written before the old one is removed, so an interruption in between leaves
    // two copies and not none. The new id was free, so no other conversation is overwritten.
    writeSession(folder, renamed);
    const bool wasCurrent = readPointerText(folder) == session.id;
    removeQuietly(sessionPath(folder, session.id));
    // Without this the pointer would name the removed file, and the next read would choose a
    // conversation by its time instead of staying in this one.
    if (wasCurrent) writePointer(folder, renamed.id);
    return renamed;
}

ChatSession startIn(const ChatFolder& chats, const std::string& folder, std::optional<std::string> name) {
    const std::string given = name.value_or(std::string(kNewConversation));
    layout::ensureDirectory(folder);
    ChatSession session;
    session.id = freeId(folder, given);
    // A blank name gets the default title, so a conversation always has one to show.
    session.name = trimJs(given).empty() ? std::string(kNewConversation) : trimJs(given);
    session.startedAt = now(chats);
    writeSession(folder, session);
    // The file comes first, so the pointer never names a conversation not yet written.
    writePointer(folder, session.id);
    return session;
}

std::optional<ChatSession> renameIn(const ChatFolder& chats, const std::string& folder, std::string_view name, std::optional<std::string> id) {
    // Without an id the current conversation is meant, and an id that was given must exist.
    // Neither case creates a conversation, so a board without a usable pointer gives none.
    if (!id) {
        id = readPointer(folder);
        if (!id) return std::nullopt;
    } else if (!isTaken(folder, *id)) {
        return std::nullopt;
    }
    auto session = readSession(chats, folder, *id);
    if (!session) return std::nullopt;
    std::string trimmed = trimJs(name);
    // A blank name changes nothing but still gives the conversation back, so callers can tell it
    // from an unknown one, which gives none.
    if (trimmed.empty()) return session;
    return moveTo(folder, *session, trimmed);
}

std::vector<SessionSummary> listIn(const ChatFolder& chats, const std::string& folder) {
    layout::ensureDirectory(folder);
    const auto pointer = readPointer(folder);
    std::vector<SessionSummary> out;
    for (const auto& id : takenIds(folder)) {
        // Listing reads every conversation in full, and one that cannot be used is set aside on
        // the way and left out.
        auto session = readSession(chats, folder, id);
        if (!session) continue;
        SessionSummary s;
        s.id = session->id;
        s.name = session->name;
        s.startedAt = session->startedAt;
        // The last message's time counts as the latest change; a conversation without messages
        // uses its start. The sort below compares these as text, newest first, and currentIn
        // relies on the first entry being the most recent.
        s.updatedAt = session->messages.empty() ? session->startedAt : session->messages.back().at;
        s.messages = static_cast<std::int64_t>(session->messages.size());
        s.current = pointer && *pointer == id;
        out.push_back(std::move(s));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const SessionSummary& a, const SessionSummary& b) { return a.updatedAt > b.updatedAt; });
    return out;
}

// Folds the older one-file-per-day conversations of a board into one; its id, or none when
// there were no day files.
std::optional<std::string> migrateDays(const ChatFolder& chats, const std::string& folder) {
    // Only the shape of the name is tested: four, two and two digits. The id of the folded
    // conversation does not match it, so the result is not folded again.
    static const Regex dayFile = Regex::constant("^\\d{4}-\\d{2}-\\d{2}\\.json$");
    std::vector<std::string> days;
    for (const auto& name : layout::entries(folder, layout::EntryKind::files)) {
        if (dayFile.test(name)) days.push_back(name);
    }
    if (days.empty()) return std::nullopt;
    std::vector<StoredMessage> all;
    for (const auto& name : days) {
        // Dropping the five characters of ".json" gives the id. A day that cannot be read adds no
        // messages and does not stop the others.
        if (auto day = readSession(chats, folder, name.substr(0, name.size() - 5))) {
            all.insert(all.end(), day->messages.begin(), day->messages.end());
        }
    }
    ChatSession folded;
    folded.id = freeId(folder, "earlier-conversation");
    folded.name = "Earlier conversation";
    folded.startedAt = all.empty() ? now(chats) : all.front().at;
    folded.messages = std::move(all);
    // The day files go only after the folded conversation is on disk, so a failing write leaves
    // them all in place.
    writeSession(folder, folded);
    for (const auto& name : days) removeQuietly(joinPath(folder, name));
    log("folded " + std::to_string(days.size()) + " day file(s) into " + folded.id + ".json");
    return folded.id;
}

// A name in `folder` for a moved file that takes nothing over: the name itself, else the
// name with "-2", "-3", ... before its ".json".
std::string freeTarget(const std::string& folder, const std::string& name) {
    if (!exists(joinPath(folder, name))) return name;
    // `name` must end in ".json", as its last five characters are cut off unchecked; the pointer
    // file is therefore never passed here.
    const std::string stem = name.substr(0, name.size() - 5);
    for (std::int64_t n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + ".json";
        if (!exists(joinPath(folder, candidate))) return candidate;
    }
}

// Moves conversation files of the older flat layout ("messages/*.json", "messages/.current")
// into the "work" board, then folds that board's day files.
void absorbFlat(const ChatFolder& chats) {
    const std::string root = messagesDir(chats);
    std::error_code ec;
    // Without a messages folder there is nothing to bring in, and none is created.
    if (!fs::is_directory(root, ec)) return;
    std::vector<std::string> files;
    for (const auto& name : layout::entries(root, layout::EntryKind::files)) {
        if (endsWith(name, ".json")) files.push_back(name);
    }
    // The pointer has no ".json" ending, so the loop above misses it. It is added last and so
    // moves after the conversations it may name.
    const bool hasPointer = fs::is_regular_file(joinPath(root, kPointer), ec);
    if (hasPointer) files.push_back(kPointer);
    if (files.empty()) return;

    const std::string work = joinPath(root, kFlatBoard);
    layout::ensureDirectory(work);
    for (const auto& name : files) {
        const std::string from = joinPath(root, name);
        if (name == kPointer && exists(joinPath(work, kPointer))) {
            // The board already has its own pointer; the older one is kept aside, not over it.
            setAside(from);
            continue;
        }
        // A rename can replace an existing file, so a conversation first gets a name that is free
        // in the board: "plan.json" becomes "plan-2.json" if needed. The pointer keeps its name,
        // as the case where one is already there was handled above.
        const std::string target = name == kPointer ? name : freeTarget(work, name);
        std::error_code moveError;
        fs::rename(from, joinPath(work, target), moveError);
        // A file that could not be moved stays where it is and is tried again on the next call,
        // since its presence is what starts the move.
        if (moveError) warn("could not move " + name + " into work/: " + moveError.message());
    }
    log("moved " + std::to_string(files.size()) + " conversation file(s) into work/");
    migrateDays(chats, work);
}

ChatSession currentIn(const ChatFolder& chats, const std::string& folder) {
    // Runs on each call whichever board is asked for; once the flat files are gone it returns
    // after looking through the folder.
    absorbFlat(chats);
    layout::ensureDirectory(folder);
    if (auto pointer = readPointer(folder)) {
        // A current conversation that cannot be read is set aside by this call, and the steps
        // below choose a replacement.
        if (auto session = readSession(chats, folder, *pointer)) return *session;
    }
    // These steps go from the most to the least specific: folded day files, the latest
    // conversation, a new one. Each writes the pointer, so the next call finds the same
    // conversation at once.
    if (auto folded = migrateDays(chats, folder)) {
        writePointer(folder, *folded);
        if (auto session = readSession(chats, folder, *folded)) return *session;
    }
    const auto sessions = listIn(chats, folder);
    if (!sessions.empty()) {
        writePointer(folder, sessions.front().id);
        // Read again because a summary carries only the number of messages, not the messages.
        if (auto session = readSession(chats, folder, sessions.front().id)) return *session;
    }
    return startIn(chats, folder, std::string(kNewConversation));
}

// ---- Redaction ----

// The secrets to hide in each of the forms they take: as typed, inside a JSON string ('"',
// '\\' and control characters escaped) and in an id made from a title.
struct SecretForms {
    std::vector<std::string> inText;
    std::vector<std::string> inBytes;
    std::vector<std::string> inNames;
};

SecretForms secretsToRedact(const std::vector<std::string>& given) {
    SecretForms out;
    for (const auto& s : given) {
        std::string text = trimJs(s);
        // Values shorter than kShortestHidden are left out, measured after trimming in UTF-16
        // units.
        if (utf16Length(text) < kShortestHidden) continue;
        const std::string quoted = dumpCompact(Json(text));
        // Writing the secret as a JSON string and cutting off the outer quotes gives the form it
        // has inside a file. For ab"cd 1234 the bytes form is ab\"cd 1234 and the id form
        // ab-cd-1234; the text as typed goes into all three lists.
        out.inBytes.push_back(quoted.substr(1, quoted.size() - 2));
        out.inNames.push_back(memory::slugOr(text, ""));
        out.inBytes.push_back(text);
        out.inNames.push_back(text);
        // Moved last, because the lines above still read it.
        out.inText.push_back(std::move(text));
    }
    return out;
}

std::string redactText(const std::string& text, const SecretForms& secrets) {
    return redactValues(text, secrets.inText);
}

// The raw bytes of a file with every form of the secrets replaced.
std::string redactBytes(const std::string& bytes, const SecretForms& secrets) {
    return redactValues(bytes, secrets.inBytes);
}

// A file name (or an id) with the secrets, and the forms they take in ids, replaced.
std::string redactName(const std::string& name, const SecretForms& secrets) {
    // The replacement word uses only letters an id may hold, so a cleaned id keeps its form.
    return redactValues(name, secrets.inNames, "redacted");
}

// Redacts one board's conversations; gives the number of messages changed.
std::int64_t redactBoard(const ChatFolder& chats, const std::string& folder, const SecretForms& secrets) {
    std::int64_t changed = 0;
    // The listing is taken once, so a conversation that moves to a new id during the loop is not
    // visited a second time.
    for (const auto& id : takenIds(folder)) {
        auto session = readSession(chats, folder, id);
        if (!session) continue;
        bool touched = false;
        std::vector<StoredMessage> messages;
        for (const auto& m : session->messages) {
            std::string text = redactText(m.text, secrets);
            if (text != m.text) {
                // Messages are counted, not the places replaced in them, and a changed title adds
                // nothing to the count.
                ++changed;
                touched = true;
                messages.push_back(m.copyWith(std::move(text)));
            } else {
                messages.push_back(m);
            }
        }
        // The messages are already cleaned in this copy, so moving it writes title and messages
        // together and no second write is needed.
        ChatSession redacted = session->copyWith(std::nullopt, std::nullopt, std::move(messages));
        const std::string name = redactText(session->name, secrets);
        if (name != session->name) {
            // The title came from a chat line and its id from the title: both carried the secret.
            moveTo(folder, redacted, name);
        } else if (touched) {
            // Conversations in which nothing was found are not written at all.
            writeSession(folder, redacted);
        }
    }
    // The pointer followed every moved conversation; one that still holds a secret names a
    // conversation that is gone, and loses the secret like any other name.
    const std::string pointer = readPointerText(folder);
    if (!pointer.empty()) {
        const std::string cleaned = redactName(pointer, secrets);
        if (cleaned != pointer) writePointer(folder, cleaned);
    }
    return changed;
}

// Everything else under "messages" that may hold a chat line: copies set aside as unreadable
// (".invalid") or no longer used (".removed"), and leftovers of interrupted writes. They are
// not read as conversations; their bytes and names lose the secrets.
void scrubLeftovers(const std::string& root, const SecretForms& secrets,
                    const std::set<std::string>& conversationFiles) {
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error codes a missing root or a failing step ends the walk quietly instead of
    // throwing.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // The paths are gathered before any file is touched, as the renames below would change the
        // folders being walked. Symbolic links are left out.
        if (it->is_regular_file(typeError) && !it->is_symlink(typeError)) files.push_back(it->path());
    }
    for (const auto& file : files) {
        const std::string path = file.string();
        // The paths are compared as text, so the set must spell them just as the walk from `root`
        // does.
        if (conversationFiles.contains(path)) continue;
        try {
            std::string bytes = readTextFile(path);
            std::string cleaned = redactBytes(bytes, secrets);
            if (cleaned != bytes) writeFileAtomic(path, cleaned);
        } catch (const FileError& e) {
            warn("could not redact " + file.filename().string() + ": " + e.what());
        }
        // The name is cleaned even when the content could not be, so one failure does not keep the
        // other from being done.
        const std::string name = file.filename().string();
        const std::string cleanName = redactName(name, secrets);
        if (cleanName == name) continue;
        std::string target = (file.parent_path() / cleanName).string();
        // The number goes after the whole name, as in "name.2", so an existing file is not
        // replaced.
        for (std::int64_t n = 2; exists(target); ++n) {
            target = (file.parent_path() / (cleanName + "." + std::to_string(n))).string();
        }
        std::error_code renameError;
        fs::rename(file, target, renameError);
        if (renameError) warn("could not rename " + name + ": " + renameError.message());
    }
}

// The input history keeps every line the person typed, so a secret typed into the chat is
// there too.
void redactHistory(const ChatFolder& chats, const SecretForms& secrets) {
    // A failure here is only logged, so the caller still gets its count of changed messages.
    try {
        rewriteHistory(chats.dataFolder, [&secrets](const std::string& line) { return redactText(line, secrets); },
                       [&secrets](const std::string& bytes) { return redactBytes(bytes, secrets); });
    } catch (const FileError& e) {
        warn("could not redact .history.json: " + std::string(e.what()));
    }
}

}  // namespace



std::string slugify(std::string_view name) { return memory::slugOr(name, "conversation"); }

std::string detail::_titleFrom(std::string_view text) {
    static const Regex mention = Regex::constant("@[\\w-]+");
    static const Regex space = Regex::constant("\\s+");
    // Mentions become spaces before the white space is collapsed, so the words beside them do not
    // run together. A text of mentions alone ends up empty and gets the default title.
    const std::string collapsed = trimJs(space.replace(mention.replace(text, " "), " "));
    if (collapsed.empty()) return std::string(kNewConversation);

    std::string title;
    std::size_t words = 0;
    std::size_t start = 0;
    // Takes up to eight words: "@ops please fix the login page before Friday and tell me" gives
    // "please fix the login page before Friday and". Collapsed text has single spaces, so one
    // search finds each word's end.
    while (words < kTitleWords) {
        std::size_t sp = collapsed.find(' ', start);
        if (words > 0) title.push_back(' ');
        title.append(collapsed, start, sp == std::string::npos ? std::string::npos : sp - start);
        ++words;
        if (sp == std::string::npos) break;
        start = sp + 1;
    }
    if (utf16Length(title) <= kTitleLength) return title;
    // Cutting to 57 leaves room for the three dots within 60; trimming the end first avoids a
    // space before them.
    return trimJsEnd(utf16Cut(title, kTitleLength - 3)) + "...";
}

std::string detail::_messagesRoot(const ChatFolder& chats, const Session& session) { return boardFolder(chats, currentBoard(chats, session)); }

ChatSession currentChatSession(const ChatFolder& chats, const Session& session) { return currentIn(chats, detail::_messagesRoot(chats, session)); }

ChatSession startSession(const ChatFolder& chats, const Session& session, std::optional<std::string> name) {
    return startIn(chats, detail::_messagesRoot(chats, session), std::move(name));
}

std::optional<ChatSession> selectSession(const ChatFolder& chats, const Session& session, std::string_view id) {
    const std::string folder = detail::_messagesRoot(chats, session);
    if (!isTaken(folder, id)) return std::nullopt;
    auto chat = readSession(chats, folder, std::string(id));
    // Written only once the conversation was read, so selecting one that cannot be used leaves the
    // present choice alone.
    if (chat) writePointer(folder, chat->id);
    return chat;
}

std::optional<ChatSession> renameSession(const ChatFolder& chats, const Session& session, std::string_view name, std::optional<std::string> id) {
    return renameIn(chats, detail::_messagesRoot(chats, session), name, std::move(id));
}

std::vector<SessionSummary> listSessions(const ChatFolder& chats, const Session& session) { return listIn(chats, detail::_messagesRoot(chats, session)); }

StoredMessage appendMessage(const ChatFolder& chats, const Session& session, const StoredMessage& message) {
    const std::string folder = detail::_messagesRoot(chats, session);
    ChatSession chat = currentIn(chats, folder);
    // Copied before the rename, because renameIn reads the conversation from disk again and its
    // result lacks the new message.
    std::vector<StoredMessage> messages = chat.messages;
    messages.push_back(message);
    // Only a conversation that still has the default title is named after its first user text. A
    // text of nothing but mentions yields the default title again, so a later message can still
    // name it.
    if (chat.name == kNewConversation && message.authorType == MessageAuthorType::user &&
        !trimJs(message.text).empty()) {
        if (auto renamed = renameIn(chats, folder, detail::_titleFrom(message.text), chat.id)) chat = *renamed;
    }
    // Has to follow the rename: `chat` then carries the new id, and writing under the old one
    // would bring back the removed file.
    writeSession(folder, chat.copyWith(std::nullopt, std::nullopt, std::move(messages)));
    return message;
}

std::vector<StoredMessage> loadMessages(const ChatFolder& chats, const Session& session, std::int64_t count) {
    // Comes before the check of `count`, so even a call that asks for no messages settles the
    // current conversation, and may create it.
    auto messages = currentChatSession(chats, session).messages;
    if (count <= 0) return {};
    const auto n = static_cast<std::uint64_t>(count);
    // Of ten messages and a count of 3 the first seven go. Zero and negative counts were handled
    // above, before the change to an unsigned number could turn them into huge ones.
    if (n < messages.size()) messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(n));
    return messages;
}

std::int64_t redactMessages(const ChatFolder& chats, const Session& session, const std::vector<std::string>& secrets) {
    const auto toRedact = secretsToRedact(secrets);
    // Nothing is read or moved when all the given secrets are blank or too short.
    if (toRedact.inText.empty()) return 0;
    // Files of the older layout are brought in first so they are redacted as conversations.
    absorbFlat(chats);
    const std::string root = messagesDir(chats);
    // All boards are covered, not only the session's, since the same secret may have been typed in
    // several.
    std::vector<std::string> boards = layout::entries(root, layout::EntryKind::folders);
    std::vector<std::string> folders;
    for (const auto& board : boards) folders.push_back(joinPath(root, board));
    if (folders.empty()) folders.push_back(detail::_messagesRoot(chats, session));

    std::int64_t changed = 0;
    for (const auto& folder : folders) changed += redactBoard(chats, folder, toRedact);

    // Gathered only after the redaction, when moved conversations have their new ids. Files set
    // aside during it are no longer among the ids, so the pass over the leftovers cleans them as
    // plain bytes.
    std::set<std::string> conversationFiles;
    for (const auto& folder : folders) {
        for (const auto& id : takenIds(folder)) conversationFiles.insert(sessionPath(folder, id));
        conversationFiles.insert(joinPath(folder, kPointer));
    }
    scrubLeftovers(root, toRedact, conversationFiles);
    redactHistory(chats, toRedact);
    return changed;
}

std::vector<std::string> parseMentions(std::string_view text, const std::vector<Mentionable>& mentionables) {
    std::vector<Mentionable> ordered = mentionables;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Mentionable& a, const Mentionable& b) {
        // The ids come out in this order, longest name first, and not in the order of the text:
        // "@ops ask @designer" gives the designer's id before that of ops. Names of equal length
        // keep the order they were given in.
        return utf16Length(a.name) > utf16Length(b.name);
    });
    const std::string lower = lowerUnicode(text);
    std::vector<std::string> ids;
    for (const auto& m : ordered) {
        // Both sides are lower-cased, so case does not matter, and a name may contain spaces
        // because the text is searched for it as a whole.
        if (lower.find("@" + lowerUnicode(m.name)) != std::string::npos) ids.push_back(m.id);
    }
    return ids;
}

}  // namespace velka::messages
