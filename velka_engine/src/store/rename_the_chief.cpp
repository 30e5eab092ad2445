#include "store/rename_the_chief.hpp"


#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "model/roles.hpp"

#include <algorithm>
#include <filesystem>

namespace velka {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOldId = "zad";

bool isThere(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool moveTheFolder(const std::string& dataFolder) {
    const fs::path bots(layout::botsRoot(dataFolder));
    const fs::path from = bots / kOldId;
    const fs::path to = bots / kChiefId;
    if (!isFolder(from) || isThere(to)) return false;
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        warn("could not move " + from.string() + " to " + to.string() + ": " + ec.message());
        return false;
    }
    return true;
}

// Turns the old id into the new one in one conversation's messages; whether anything changed.
bool renameInMessages(Json& conversation) {
    bool changed = false;
    for (Json& message : conversation["messages"]) {
        if (!message.is_object()) continue;
        auto botId = message.find("botId");
        if (botId != message.end() && *botId == kOldId) {
            *botId = kChiefId;
            changed = true;
        }
        auto mentions = message.find("mentions");
        if (mentions == message.end() || !mentions->is_array()) continue;
        for (Json& mention : *mentions) {
            if (mention == kOldId) {
                mention = kChiefId;
                changed = true;
            }
        }
    }
    return changed;
}

// Rewrites the conversations of one folder that name the old id; gives how many.
int rewriteConversationsIn(const fs::path& folder) {
    int rewritten = 0;
    for (const std::string& name : layout::entries(folder.string(), layout::EntryKind::files)) {
        if (!endsWith(name, ".json")) continue;
        const std::string path = (folder / name).string();
        try {
            Json conversation = readJson(path);
            if (!conversation.is_object()) continue;
            auto messages = conversation.find("messages");
            if (messages == conversation.end() || !messages->is_array()) continue;
            if (!renameInMessages(conversation)) continue;
            // Whole, through a temporary file: a conversation cut half-way would lose its
            // messages, and the rename is run again at the next load should this stop.
            writeJson(path, conversation);
            ++rewritten;
        } catch (const std::exception& e) {
            warn("could not bring " + path + " across: " + e.what());
        }
    }
    return rewritten;
}

// Rewrites the stored conversations that name the old id; gives how many were rewritten.
// Conversations still lying directly in "messages" (the older flat layout, moved into a
// board's folder only when the chat is next used) are brought across too, so the old id is
// gone from every conversation.
int rewriteMessages(const std::string& dataFolder) {
    const fs::path root = fs::path(layout::messagesRoot(dataFolder));
    if (!isFolder(root)) return 0;
    int rewritten = rewriteConversationsIn(root);
    for (const std::string& board : layout::entries(root.string(), layout::EntryKind::folders)) {
        rewritten += rewriteConversationsIn(root / board);
    }
    return rewritten;
}

}  // namespace

bool renameTheChief(const std::string& dataFolder, Config& board) {
    auto former = std::find_if(board.bots.begin(), board.bots.end(), [](const StoredBot& b) { return b.id == kOldId; });
    const bool hasChief =
        std::any_of(board.bots.begin(), board.bots.end(), [](const StoredBot& b) { return b.id == kChiefId; });
    if (former != board.bots.end() && hasChief) {
        warn("this board has a bot called hal and one called velka; leaving both alone");
        return false;
    }
    const bool moved = moveTheFolder(dataFolder);
    if (former == board.bots.end()) return moved;

    *former = former->copyWith(StoredBotChanges{.id = std::string(kChiefId), .name = std::string(kChiefName)});
    int tasks = 0;
    std::vector<TaskRecord> renamed;
    renamed.reserve(board.tasks.size());
    for (const TaskRecord& task : board.tasks) {
        if (task.botId == kOldId) {
            renamed.push_back(task.copyWith(TaskRecordChanges{.botId = Patch<std::string>(std::string(kChiefId))}));
            ++tasks;
        } else {
            renamed.push_back(task);
        }
    }
    board.tasks = std::move(renamed);
    const int conversations = rewriteMessages(dataFolder);

    std::string line = "the chief of staff is velka now";
    if (moved) line += ", its folder moved";
    if (tasks >= 1) line += ", " + std::to_string(tasks) + " task(s) brought across";
    if (conversations >= 1) line += ", " + std::to_string(conversations) + " conversation(s) brought across";
    log(line);
    return true;
}

}  // namespace velka
