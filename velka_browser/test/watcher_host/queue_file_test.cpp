// Where a watcher's queue file may be written: under the board's exports or the watcher's own
// folder, never on a file the board keeps, links resolved.

#include "watcher_host/queue_file.hpp"

#include <gtest/gtest.h>

#include "temp_folder.hpp"

#include <filesystem>

namespace fs = std::filesystem;

namespace velka::watcher_host {
namespace queue_file_test {

using testing::TempFolder;
using testing::writeFile;

// The test asks `queueFilePath` about one watcher, "inbox", whose queue file changes from case to
// case while the rest of its definition stays the same. An accepted name must come back as a path
// inside the data folder, and a refused one must throw with the exact sentence expected. The
// scripts named in this definition matter too, since the queue file may not replace any of them.
Watcher inboxQueueing(const std::string& queueFile) {
    return Watcher::fromJson(Json{{"name", "Inbox"},
                                  {"url", "https://chat.test/"},
                                  {"prepare", "prepare.js"},
                                  {"unlock", {{"input", "pin-box.js"}, {"secret", "chat.pin"}}},
                                  {"probe", {{"read", "read.js"}, {"refresh", "refresh.js"}}},
                                  {"onChange", {{"queueFile", queueFile}, {"recording", "reply"}, {"script", "s"}}}},
                             "inbox");
}

TEST(QueueFile, LiesUnderTheExportsOrTheWatchersOwnFolderAndNeverOnAFileTheBoardKeeps) {
    TempFolder folder;
    const std::string data = fs::weakly_canonical(folder.path() / "board").string();
    // These files exist on disk, but the inbox watcher's own scripts, such as `read.js`, are not
    // created. Their refusal further down must therefore come from the watcher's definition, not
    // from finding a file.
    for (const char* file : {"velka.json", ".join-key", ".credentials", "plugins/mail/server.json", "scripts/send.py",
                             "tasks/task-1.json", "watchers/inbox/watcher.json", "watchers/other/watcher.json",
                             "output/facebook/pace.json"})
        writeFile(data + "/" + file, "{}");
    // The links need the `output` folder, which exists by now because `pace.json` was written into
    // it. One leads to another folder of the board and the other out of the board altogether,
    // though both names begin with `output/`.
    fs::create_directory_symlink(data + "/scripts", data + "/output/scripts-link");
    fs::create_directory_symlink(folder.path(), data + "/output/up");

    const std::string notUnder = " is not under the data folder's \"output\" folder nor the watcher's own folder "
                                 "\"watchers/inbox\", so the changed rows were not written";
    const std::string kept = " is a file the board keeps, so the changed rows were not written";
    struct Case {
        std::string queueFile;
        std::string refusal;  // empty: written at the data folder joined with the name
    };
    // The folders themselves are refused, as a queue file has to lie below them. Names are judged
    // by where they lead: `watchers/inbox/../../scripts/send.py` ends in `scripts`, and
    // `output/up/elsewhere.json` lands beside the board. A kept file blocks only itself, so
    // `output/facebook/queue.json` is accepted next to the refused `pace.json`.
    const Case cases[] = {
        {"output/inbox/queue.json", ""},
        {"output/q.json", ""},
        {"output/facebook/queue.json", ""},
        {"watchers/inbox/queue.json", ""},
        {"watchers/inbox/rows/today.json", ""},
        {".join-key", notUnder},
        {"velka.json", notUnder},
        {".credentials", notUnder},
        {"plugins/mail/server.json", notUnder},
        {"scripts/send.py", notUnder},
        {"tasks/task-1.json", notUnder},
        {"q.json", notUnder},
        {"output", notUnder},
        {"output/", notUnder},
        {"watchers/inbox", notUnder},
        {"watchers/other/watcher.json", notUnder},
        {"watchers/other/queue.json", notUnder},
        {"output/../velka.json", notUnder},
        {"watchers/inbox/../../scripts/send.py", notUnder},
        {"output/scripts-link/send.py", notUnder},
        {"output/up/elsewhere.json", notUnder},
        {"../elsewhere.json", notUnder},
        {"/tmp/queue.json", notUnder},
        {"", notUnder},
        {"output/facebook/pace.json", kept},
        {"output//facebook/./pace.json", kept},
        {"watchers/inbox/watcher.json", kept},
        {"watchers/inbox/read.js", kept},
        {"watchers/inbox/refresh.js", kept},
        {"watchers/inbox/prepare.js", kept},
        {"watchers/inbox/pin-box.js", kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queueFile);
        if (c.refusal.empty()) {
            EXPECT_EQ(queueFilePath(data, inboxQueueing(c.queueFile)), (fs::path(data) / c.queueFile).lexically_normal().string());
            continue;
        }
        try {
            const std::string path = queueFilePath(data, inboxQueueing(c.queueFile));
            // `ADD_FAILURE` records the failure without leaving the loop, so the remaining cases
            // are still checked.
            ADD_FAILURE() << "accepted as " << path;
        } catch (const std::runtime_error& refused) {
            // The message quotes the name as the watcher gave it, not the path it resolves to.
            EXPECT_EQ(refused.what(), "the queue file \"" + c.queueFile + "\"" + c.refusal);
        }
    }
}

}  // namespace queue_file_test
}  // namespace velka::watcher_host
