#pragma once
// The store's writer: while the engine serves, the file operations of every change of the
// board are carried out here, on a small pool of threads of its own, so the event loop never
// waits for a write, a flush, a rename or a listing of a folder. A change still completes only
// once every file it changed is on disk, and fails with the file system's sentence when one
// of them could not be written.
//
// Why a pool and not one thread: writes of different files go on together, so their flushes
// overlap and the file system commits them in one go; one thread would flush them one after
// another. Four threads are enough for that and leave the machine's cores to the rest.
//
// Order, which crash safety rests on:
// - The operations of one plan reach the disk one after another, each only once the one
//   before it is on disk (a task's file before the vault change that follows it, a new photo
//   before the old one is deleted).
// - Every operation is numbered when its plan is committed; plans are committed in the order
//   the changes were made (a change gathers and commits with no await in between), so the
//   numbers follow the changes.
// - Group commit: writes of one file never overlap and never go backwards. A write waiting
//   for its turn takes the newest bytes any later change gave that file, and every change
//   waiting on an older version is answered once the newer one is on disk; a version older
//   than what the file already holds is not written again.
// - A `work` operation (listing a folder and deleting what is no longer needed, reads that
//   must see every earlier write) runs alone: after every operation numbered before it and
//   before every one numbered after it.
// - A file written at once on the event loop (the run loop's own changes) takes a number too,
//   and the same file's versions are put in place newest last (`placeInOrder`); a clean-up
//   decided at once waits behind the writes on their way (`whenWritten`).
//
// Start-up, migration and "--check" do not use it: with no writer in use, the store writes
// where it changes, as it always did.

#include "base/json.hpp"
#include "store/write_plan.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velka {

inline constexpr std::size_t kWriterThreads = 4;

class FileWriter {
public:
    // Starts the threads. Throws when the system will not give them. `beforeOperation`, for
    // tests, runs on a writer thread before each operation it carries out (to slow it down).
    // The calling thread (the engine's event loop, which starts the writer of the store it
    // serves) writes at once beside it from then on: see `placeInOrder` and `whenWritten`.
    static std::unique_ptr<FileWriter> start(std::size_t threads = kWriterThreads,
                                             std::function<void()> beforeOperation = {});
    // Stops it (see `stop`).
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Carries out the plan in its order; completes on the calling coroutine's executor once
    // every operation is on disk, or with the first failure (the operations after it are not
    // carried out). After `stop` a plan is carried out where it is committed.
    boost::asio::awaitable<void> commit(WritePlan plan);

    // Runs `reader` on the writer once every write committed before it is on disk, and gives
    // its result: for reads large enough to hold up the event loop.
    template <class T>
    boost::asio::awaitable<T> read(std::function<T()> reader) {
        auto result = std::make_shared<std::optional<T>>();
        WritePlan plan;
        plan.push_back(FileOp{.kind = FileOp::Kind::work, .work = [reader = std::move(reader), result] {
                                  result->emplace(reader());
                              }});
        co_await commit(std::move(plan));
        co_return std::move(**result);
    }

    // Completes once nothing committed is on its way any more, checked on the calling
    // coroutine's thread: until the caller awaits again, the files hold every change made.
    boost::asio::awaitable<void> settled();

    // Lets every committed operation finish, then joins the threads. Safe to call twice.
    void stop();

    // How many writes of a file (or makings of a folder) were carried out so far: fewer than
    // were committed when coalescing saved some. For tests and benchmarks.
    std::uint64_t writesCarriedOut() const;

    // Private: use `start`.
    struct State;
    explicit FileWriter(std::unique_ptr<State> state);

private:
    // Shared with the thread that started it, which finds it for its writes made at once for
    // as long as it lives.
    std::shared_ptr<State> _state;
};

// Runs `change`, which changes the board and writes its files, and gives its result once
// those files are on disk. With a writer in use (`writer`, the store's; nullptr while it has
// none), the file operations are gathered while it runs and committed to the writer right
// after, also when `change` fails part-way (what it wrote before failing is kept, as when
// writing at once); its failure is then passed on.
boost::asio::awaitable<Json> committed(FileWriter* writer, std::function<Json()> change);

// `FileWriter::read` on the writer in use, for reads large enough to hold up the event loop;
// at once where no writer runs.
template <class T>
boost::asio::awaitable<T> readOffTheLoop(FileWriter* writer, std::function<T()> reader) {
    if (writer) co_return co_await writer->read<T>(std::move(reader));
    co_return reader();
}

// Puts a new version of the file at `path` in place through `place` (the rename of a written
// temporary file, or a removal), unless a newer version is there already; whether it did.
// Writes made at once on the event loop (the run loop's own changes) and the writer's threads
// can both be writing one file: each version is numbered in the order the changes were made
// in memory, and the last change made is what the file ends up holding, whichever rename
// comes last. `place` runs under a lock of that file alone. Outside the writer's threads the
// version is numbered by the writer the calling thread started, if it still lives.
bool placeInOrder(const std::string& path, const std::function<void()>& place);

// Removes the file at `path`, in order with its writes as `placeInOrder` does, if `stale()`
// (asked under the same lock) says it holds only what is no longer wanted. A version written
// after the removal was decided is never removed, and one written before it never lands
// after it.
void removeFileInOrder(const std::string& path, const std::function<bool()>& stale);

// `FileWriter::settled` of the writer in use; at once when there is none.
boost::asio::awaitable<void> writesSettled(FileWriter* writer);

}  // namespace velka
