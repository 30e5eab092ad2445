#pragma once
// The file operations one change of the board makes, gathered in the order it makes them so
// the file writer can carry them out off the event loop. While a `CollectWrites` scope is open
// on a thread, the whole-file writer, `layout::ensureDirectory` and `whenWritten` add to its
// plan instead of touching the disk; everywhere else (start-up, migration, tests, the writer's
// own threads) they act at once, as they always did.

#include "store/json_files.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velka {

struct FileOp {
    enum class Kind {
        // Writes `bytes` whole to `path` (temporary file, flush, rename).
        write,
        // Makes the folder `path` and its parents.
        makeFolder,
        // Runs `work`: file work that has to see every earlier change on disk and must not be
        // overtaken by later ones (listing a folder, deleting what it no longer needs).
        work,
    };
    Kind kind = Kind::write;
    std::string path;
    std::string bytes;
    FileAccess access = FileAccess::ownerOnly;
    std::function<void()> work;
    // Set by the writer when a write into the folder comes right after its making: the
    // writer looks at a folder it made once only, and that write makes it again should it
    // find it gone (removed by hand, say).
    bool madeAgainByNextWrite = false;
    std::string folderFirst;
};

// In the order the operations must reach the disk.
using WritePlan = std::vector<FileOp>;

// Gathers this thread's file operations into `plan` for as long as it lives. Scopes do not
// nest; a scope holds no awaits, so one change's operations are never mixed with another's.
class CollectWrites {
public:
    explicit CollectWrites(WritePlan& plan);
    ~CollectWrites();
    CollectWrites(const CollectWrites&) = delete;
    CollectWrites& operator=(const CollectWrites&) = delete;

private:
    WritePlan* _outer;
};

// Acts at once for as long as it lives, even inside a `CollectWrites` scope: for work that
// must reach the disk where it is done (loading the board, with its migration).
class ActAtOnce {
public:
    ActAtOnce();
    ~ActAtOnce();
    ActAtOnce(const ActAtOnce&) = delete;
    ActAtOnce& operator=(const ActAtOnce&) = delete;

private:
    WritePlan* _outer;
};

// The plan this thread gathers into, or nullptr when it acts at once.
WritePlan* collecting();

// Runs `work` now, or, while gathering, once the operations gathered before it are on disk;
// outside a change, while the store's writer still has writes on their way, once those are on
// disk (nothing waits for it then). `work` must own what it uses: it may run later, on
// another thread.
void whenWritten(std::function<void()> work);

// Carries out one operation where it is called, throwing FileError as the operation would.
void carryOut(const FileOp& op);

// Marks this thread as one of the writer's for as long as it runs. A write made at once on
// the event loop (the run loop's own changes) can meet the writer writing the same file:
// their temporary files must not share a name, or one rename takes the other's file.
void markWriterThread();
bool onWriterThread();

}  // namespace velka
