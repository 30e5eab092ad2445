#include "store/file_writer.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "platform/engine_state.hpp"
#include "platform/platform.hpp"
#include "store/board_store.hpp"
#include "store/layout.hpp"
#include "store/loop_mailbox.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velka {

namespace asio = boost::asio;

namespace {

using Seq = std::uint64_t;
using Done = std::function<void(std::exception_ptr)>;

// One committed plan and how far it got.
struct Plan {
    WritePlan ops;
    std::vector<Seq> seqs;
    // The operation released now (the ones before it are on disk).
    std::size_t next = 0;
    Done done;
};

struct Waiter {
    Seq seq = 0;
    std::shared_ptr<Plan> plan;
};

// One file (or folder) and the versions of it on their way.
struct Target {
    // The newest version on disk; older ones are never written again.
    Seq durable = 0;
    bool running = false;
    Seq runningSeq = 0;
    // The newest version waiting for its turn.
    std::optional<FileOp> pending;
    Seq pendingSeq = 0;
    bool queued = false;
    // Changes answered once a version at least as new as theirs is on disk.
    std::vector<Waiter> waiters;
    // Held only around putting a version in place (a rename, a removal): a write made at once
    // on the event loop and the writer's threads both place versions of the file, and the
    // newest placed so far is never replaced by an older one.
    std::mutex gate;
    Seq placed = 0;
    // Placings under way that hold on to this entry.
    std::size_t placing = 0;

    bool idle() const { return !running && !pending && waiters.empty() && placing == 0; }
};

// The operation the calling writer thread carries out: its number orders what it places.
struct OperationInHand {
    FileWriter::State* state = nullptr;
    Seq seq = 0;
    // The file a write writes, held by the writer while it runs; none for a `work` operation.
    Target* target = nullptr;
    const std::string* path = nullptr;
};

// The writer of this thread: the one way a file written anywhere finds the writer it is ordered
// against, beside the engine a writer's own threads enter in `start`.
// It cannot be handed in: every layer writes its files through `writeFileAtomic`, given no writer.
struct WriterOfThisThread {
    // The writer this thread started: the event loop's writes made at once (the run loop's own
    // changes) are numbered beside that writer's. Held weakly: the start owns the writer, and
    // once it is gone these writes are put in place where they are made.
    std::weak_ptr<FileWriter::State> started;
    // On a writer's own thread, the operation it carries out.
    OperationInHand inHand;
};
thread_local WriterOfThisThread t_writer;

// Sets the calling writer thread's operation for as long as it lives.
class InHand {
public:
    InHand(FileWriter::State* state, Seq seq, Target* target, const std::string* path) {
        t_writer.inHand = {state, seq, target, path};
    }
    ~InHand() { t_writer.inHand = {}; }
    InHand(const InHand&) = delete;
    InHand& operator=(const InHand&) = delete;
};

// Whether `path` names a file right inside `folder`.
bool directlyInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos;
}

// A folder made just before a write into it is looked at once per writer (see `madeFolders`).
void pairFoldersWithTheirWrites(WritePlan& ops) {
    for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
        FileOp& folder = ops[i];
        FileOp& write = ops[i + 1];
        if (folder.kind != FileOp::Kind::makeFolder || write.kind != FileOp::Kind::write) continue;
        if (!directlyInside(write.path, folder.path)) continue;
        folder.madeAgainByNextWrite = true;
        write.folderFirst = folder.path;
    }
}

// Writes and folders of the same path are different things.
std::string keyOf(const FileOp& op) {
    return (op.kind == FileOp::Kind::makeFolder ? "d:" : "f:") + op.path;
}

}  // namespace

struct FileWriter::State {
    std::mutex mutex;
    std::condition_variable wake;
    Seq counter = 0;
    // Every operation committed and not yet on disk (nor given up with its failed plan).
    std::set<Seq> outstanding;
    // The `work` operations among them.
    std::set<Seq> barriers;
    // Released `work` operations, by number.
    std::map<Seq, std::shared_ptr<Plan>> readyWork;
    // Released writes that wait for a `work` operation numbered before them.
    std::map<Seq, std::shared_ptr<Plan>> blocked;
    std::map<std::string, Target> targets;
    std::deque<std::string> readyTargets;
    std::size_t running = 0;
    // 1 while a writer thread that will look for work again right after is releasing
    // operations (see `admit`).
    std::size_t selfServed = 0;
    std::uint64_t carriedOut = 0;
    // Folders this writer made (or found there): making one again before a write into it
    // is skipped, since that write makes it again itself should it be gone. Every change
    // looked at its folder before, one system call per change for a folder that is there.
    std::set<std::string> madeFolders;
    bool stopping = false;
    std::vector<std::thread> threads;
    // For tests: runs on a writer thread before each operation it carries out.
    std::function<void()> beforeOperation;
    // While the event loop commits a plan, the threads it wakes are woken only once it has let
    // go of the lock: a thread woken while the lock is held at once waits for it again, which
    // cost every one-task change two more sleeps and wakes.
    bool wakesHeldBack = false;
    std::size_t wakesOwed = 0;
    bool wakeAllOwed = false;

    void wakeOne() {
        if (wakesHeldBack) ++wakesOwed;
        else wake.notify_one();
    }

    void wakeAll() {
        if (wakesHeldBack) wakeAllOwed = true;
        else wake.notify_all();
    }

    // ---- all of these run with `mutex` held ----

    void release(const std::shared_ptr<Plan>& plan) {
        const FileOp& op = plan->ops[plan->next];
        const Seq seq = plan->seqs[plan->next];
        if (op.kind == FileOp::Kind::work) {
            readyWork.emplace(seq, plan);
            wakeAll();
            return;
        }
        if (!barriers.empty() && *barriers.begin() < seq) {
            blocked.emplace(seq, plan);
            return;
        }
        admit(plan);
    }

    void admit(const std::shared_ptr<Plan>& plan) {
        FileOp& op = plan->ops[plan->next];
        const Seq seq = plan->seqs[plan->next];
        const std::string key = keyOf(op);
        Target& target = targets[key];
        if (target.durable >= seq) {
            // A newer version is already on disk.
            finished(plan, nullptr);
            return;
        }
        target.waiters.push_back(Waiter{seq, plan});
        // A version no newer than the one being written or waiting is answered with that
        // one; it must never be written after it.
        const Seq newest = std::max(target.running ? target.runningSeq : 0, target.pending ? target.pendingSeq : 0);
        if (seq <= newest) {
            if (target.pending && target.pending->folderFirst.empty()) target.pending->folderFirst = op.folderFirst;
            return;
        }
        // A newer version waiting takes over the folder this one would have made first.
        std::string folderFirst = target.pending && op.folderFirst.empty() ? target.pending->folderFirst : std::string();
        target.pending = std::move(op);
        target.pendingSeq = seq;
        if (!folderFirst.empty()) target.pending->folderFirst = std::move(folderFirst);
        if (!target.running && !target.queued) {
            target.queued = true;
            readyTargets.push_back(key);
            // A writer thread that got here takes the first ready write itself when it goes
            // round again; another thread is woken only for what it cannot take.
            if (readyTargets.size() > selfServed) wakeOne();
        }
    }

    // The plan's current operation is on disk (or failed): go on with the next one, or end
    // the plan.
    void finished(const std::shared_ptr<Plan>& plan, std::exception_ptr failure) {
        const Seq seq = plan->seqs[plan->next];
        outstanding.erase(seq);
        bool barrierGone = barriers.erase(seq) > 0;
        if (failure) {
            for (std::size_t i = plan->next + 1; i < plan->ops.size(); ++i) {
                outstanding.erase(plan->seqs[i]);
                barrierGone = barriers.erase(plan->seqs[i]) > 0 || barrierGone;
            }
            plan->done(failure);
        } else if (++plan->next < plan->ops.size()) {
            release(plan);
        } else {
            plan->done(nullptr);
        }
        if (barrierGone) unblock();
        if (outstanding.empty()) forgetIdleTargets();
        wakeForWorkOrStop();
    }

    // Writes released above woke a thread each already; every thread is woken only when a
    // `work` operation may now be free to run or a stop may now end the threads. Waking them
    // all at every operation had each write pass through four threads' hands on the lock.
    void wakeForWorkOrStop() {
        if (!readyWork.empty() || (stopping && outstanding.empty())) wakeAll();
    }

    // Lets the writes through that no longer wait behind a `work` operation.
    void unblock() {
        while (true) {
            const Seq limit = barriers.empty() ? ~Seq{0} : *barriers.begin();
            std::vector<std::shared_ptr<Plan>> free;
            for (auto it = blocked.begin(); it != blocked.end() && it->first < limit;) {
                free.push_back(it->second);
                it = blocked.erase(it);
            }
            if (free.empty()) return;
            for (const auto& plan : free) admit(plan);
        }
    }

    // With nothing on its way, no older version can come any more.
    void forgetIdleTargets() {
        std::erase_if(targets, [](const auto& entry) { return entry.second.idle() && !entry.second.queued; });
    }

    void wroteTarget(const std::string& key, std::exception_ptr failure) {
        Target& target = targets[key];
        target.running = false;
        const Seq written = target.runningSeq;
        if (!failure) target.durable = std::max(target.durable, written);
        std::vector<Waiter> answered;
        std::erase_if(target.waiters, [&](const Waiter& waiter) {
            if (waiter.seq > written) return false;
            answered.push_back(waiter);
            return true;
        });
        if (target.pending && !target.queued) {
            target.queued = true;
            readyTargets.push_back(key);
        }
        // `finished` may release further writes to this very target; `target` stays valid
        // (map nodes do not move) but is not used after this point.
        for (const Waiter& waiter : answered) finished(waiter.plan, failure);
    }

    // ---- the threads ----

    void work() {
        std::unique_lock lock(mutex);
        while (true) {
            if (!readyWork.empty()) {
                auto first = readyWork.begin();
                if (running == 0 && !outstanding.empty() && *outstanding.begin() == first->first) {
                    std::shared_ptr<Plan> plan = first->second;
                    const Seq seq = first->first;
                    readyWork.erase(first);
                    ++running;
                    lock.unlock();
                    std::exception_ptr failure = attempt(plan->ops[plan->next], seq, nullptr);
                    lock.lock();
                    --running;
                    selfServed = 1;
                    finished(plan, failure);
                    selfServed = 0;
                    continue;
                }
            }
            if (!readyTargets.empty()) {
                std::string key = std::move(readyTargets.front());
                readyTargets.pop_front();
                Target& target = targets[key];
                target.queued = false;
                if (target.running || !target.pending) continue;
                FileOp op = std::move(*target.pending);
                target.pending.reset();
                target.running = true;
                target.runningSeq = target.pendingSeq;
                const Seq seq = target.runningSeq;
                if (op.kind == FileOp::Kind::makeFolder && op.madeAgainByNextWrite && madeFolders.contains(op.path)) {
                    selfServed = 1;
                    wroteTarget(key, nullptr);
                    selfServed = 0;
                    continue;
                }
                ++running;
                lock.unlock();
                std::exception_ptr failure = attempt(op, seq, &target);
                lock.lock();
                --running;
                ++carriedOut;
                if (!failure && op.kind == FileOp::Kind::makeFolder) madeFolders.insert(op.path);
                selfServed = 1;
                wroteTarget(key, failure);
                selfServed = 0;
                continue;
            }
            if (stopping && outstanding.empty()) return;
            wake.wait(lock);
        }
    }

    std::exception_ptr attempt(const FileOp& op, Seq seq, Target* target) {
        if (beforeOperation) beforeOperation();
        InHand inHand(this, seq, target, &op.path);
        try {
            try {
                carryOut(op);
            } catch (const FileError&) {
                // The folder made before this write was not looked at again: gone since, it
                // is made again here (or fails with the folder's own sentence).
                if (op.folderFirst.empty() || isFolder(op.folderFirst)) throw;
                layout::ensureDirectory(op.folderFirst);
                carryOut(op);
            }
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    // Puts version `seq` of the file at `path` in place through `place`, unless a newer one
    // is there already. Whether it did.
    bool placeAs(const std::string& path, Seq seq, const std::function<void()>& place) {
        // The writer's own write of its file: the entry stays while the write runs.
        const OperationInHand& inHand = t_writer.inHand;
        if (inHand.target && *inHand.path == path) return placeIn(*inHand.target, seq, place);
        Target* target = nullptr;
        {
            std::lock_guard lock(mutex);
            target = &targets["f:" + path];
            ++target->placing;
        }
        std::exception_ptr failure;
        bool placed = false;
        try {
            placed = placeIn(*target, seq, place);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            --target->placing;
        }
        if (failure) std::rethrow_exception(failure);
        return placed;
    }

    static bool placeIn(Target& target, Seq seq, const std::function<void()>& place) {
        std::lock_guard gate(target.gate);
        if (target.placed > seq) return false;
        place();
        target.placed = seq;
        return true;
    }

    // A placing made outside the writer's threads: numbered now, after every change
    // committed so far. With nothing on its way, nothing older can land after it.
    bool placeAtOnce(const std::string& path, const std::function<void()>& place) {
        Seq seq = 0;
        {
            std::lock_guard lock(mutex);
            if (!outstanding.empty()) seq = ++counter;
        }
        if (seq == 0) {
            place();
            return true;
        }
        return placeAs(path, seq, place);
    }

    // Commits `work` with nothing waiting for it, when anything is on its way.
    bool queueBehindWrites(std::function<void()>& work) {
        {
            std::lock_guard lock(mutex);
            if (outstanding.empty() || stopping) return false;
        }
        WritePlan plan;
        plan.push_back(FileOp{.kind = FileOp::Kind::work, .work = std::move(work)});
        submit(std::move(plan), [](std::exception_ptr failure) {
            if (failure) warn("[store] " + failureText(failure, "a file clean-up failed"));
        });
        return true;
    }

    // Numbers the plan's operations and releases its first one.
    void submit(WritePlan ops, Done done) {
        pairFoldersWithTheirWrites(ops);
        auto plan = std::make_shared<Plan>();
        plan->ops = std::move(ops);
        plan->done = std::move(done);
        std::size_t owed = 0;
        bool all = false;
        {
            std::lock_guard lock(mutex);
            for (const FileOp& op : plan->ops) {
                const Seq seq = ++counter;
                plan->seqs.push_back(seq);
                outstanding.insert(seq);
                if (op.kind == FileOp::Kind::work) barriers.insert(seq);
            }
            wakesHeldBack = true;
            try {
                release(plan);
            } catch (...) {
                // Nothing may be left unwoken by a failure here.
                wakesHeldBack = false;
                wakesOwed = 0;
                wakeAllOwed = false;
                wake.notify_all();
                throw;
            }
            wakesHeldBack = false;
            owed = std::exchange(wakesOwed, 0);
            all = std::exchange(wakeAllOwed, false);
        }
        if (all) {
            wake.notify_all();
            return;
        }
        for (std::size_t i = 0; i < owed; ++i) wake.notify_one();
    }
};

FileWriter::FileWriter(std::unique_ptr<State> state) : _state(std::move(state)) {}

std::unique_ptr<FileWriter> FileWriter::start(std::size_t threads, std::function<void()> beforeOperation) {
    auto writer = std::make_unique<FileWriter>(std::make_unique<State>());
    State* state = writer->_state.get();
    state->beforeOperation = std::move(beforeOperation);
    // The work carried out off the loop (a workflow saved, stale files swept) reads the machine
    // as the engine that started the writer sees it: a thread carries nothing else.
    EngineState* engine = EngineState::present() ? &EngineState::current() : nullptr;
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
            state->threads.emplace_back([state, engine] {
                platform::nameThisThread("velka-writer");
                markWriterThread();
                std::optional<EngineScope> scope;
                if (engine) scope.emplace(*engine);
                state->work();
            });
        }
    } catch (...) {
        writer->stop();
        throw;
    }
    t_writer.started = writer->_state;
    return writer;
}

FileWriter::~FileWriter() { stop(); }

void FileWriter::stop() {
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopping && _state->threads.empty()) return;
        _state->stopping = true;
    }
    _state->wake.notify_all();
    for (auto& thread : _state->threads) {
        if (thread.joinable()) thread.join();
    }
    _state->threads.clear();
}

std::uint64_t FileWriter::writesCarriedOut() const {
    std::lock_guard lock(_state->mutex);
    return _state->carriedOut;
}

asio::awaitable<void> FileWriter::commit(WritePlan plan) {
    if (plan.empty()) co_return;
    bool stopped = false;
    {
        std::lock_guard lock(_state->mutex);
        stopped = _state->stopping;
    }
    if (stopped) {
        // Nothing may be lost on the way down: what comes after the stop is written here.
        for (const FileOp& op : plan) carryOut(op);
        co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    State* state = _state.get();
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [state, executor, &plan](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            std::shared_ptr<LoopMailbox> mailbox = LoopMailbox::of(executor);
            if (!mailbox) {
                state->submit(std::move(plan), [executor, shared](std::exception_ptr failure) {
                    asio::post(executor, [shared, failure]() mutable { std::move(*shared)(failure); });
                });
                return;
            }
            mailbox->expect();
            try {
                state->submit(std::move(plan), [mailbox, shared](std::exception_ptr failure) {
                    mailbox->hand([shared, failure]() mutable { std::move(*shared)(failure); });
                });
            } catch (...) {
                mailbox->forgo();
                throw;
            }
        },
        asio::use_awaitable);
}

asio::awaitable<void> FileWriter::settled() {
    while (true) {
        {
            std::lock_guard lock(_state->mutex);
            if (_state->outstanding.empty()) co_return;
        }
        // Runs after everything committed before it; more may have come meanwhile.
        WritePlan plan;
        plan.push_back(FileOp{.kind = FileOp::Kind::work, .work = [] {}});
        co_await commit(std::move(plan));
    }
}

void whenWritten(std::function<void()> work) {
    if (WritePlan* plan = collecting()) {
        plan->push_back(FileOp{.kind = FileOp::Kind::work, .work = std::move(work)});
        return;
    }
    // Work decided at once on the event loop (a file no longer wanted, removed) while the
    // writer still has earlier writes on their way: it must see them on disk, as work of a
    // change made in a request does.
    std::shared_ptr<FileWriter::State> writer = !onWriterThread() ? t_writer.started.lock() : nullptr;
    if (writer && writer->queueBehindWrites(work)) return;
    work();
}

bool placeInOrder(const std::string& path, const std::function<void()>& place) {
    const OperationInHand& inHand = t_writer.inHand;
    if (inHand.state) return inHand.state->placeAs(path, inHand.seq, place);
    std::shared_ptr<FileWriter::State> writer = t_writer.started.lock();
    if (!writer) {
        place();
        return true;
    }
    return writer->placeAtOnce(path, place);
}

void removeFileInOrder(const std::string& path, const std::function<bool()>& stale) {
    placeInOrder(path, [&path, &stale] {
        if (stale()) removeQuietly(path);
    });
}

asio::awaitable<Json> committed(FileWriter* writer, std::function<Json()> change) {
    if (!writer) co_return change();
    WritePlan plan;
    Json result;
    std::exception_ptr failure;
    {
        CollectWrites gathering(plan);
        try {
            result = change();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Committed before anything else runs on the loop, so the plans reach the writer in the
    // order the changes were made.
    co_await writer->commit(std::move(plan));
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

}  // namespace velka

namespace velka {

asio::awaitable<void> writesSettled(FileWriter* writer) {
    if (writer) co_await writer->settled();
}

}  // namespace velka
