#include "store/write_plan.hpp"

#include "store/layout.hpp"

#include <cassert>

namespace velka {

namespace {

thread_local WritePlan* t_plan = nullptr;
thread_local bool t_writerThread = false;

}  // namespace

CollectWrites::CollectWrites(WritePlan& plan) : _outer(t_plan) {
    assert(!_outer && "a change gathers its file operations into one plan");
    t_plan = &plan;
}

CollectWrites::~CollectWrites() { t_plan = _outer; }

ActAtOnce::ActAtOnce() : _outer(t_plan) { t_plan = nullptr; }

ActAtOnce::~ActAtOnce() { t_plan = _outer; }

WritePlan* collecting() { return t_plan; }

void markWriterThread() { t_writerThread = true; }
bool onWriterThread() { return t_writerThread; }

// `whenWritten` is the file writer's: outside a change it may queue work behind its writes.

void carryOut(const FileOp& op) {
    // The writer's threads never gather, so these act at once.
    assert(!t_plan && "an operation is carried out where nothing is gathered");
    switch (op.kind) {
        case FileOp::Kind::write: writeFileAtomic(op.path, op.bytes, op.access); return;
        case FileOp::Kind::makeFolder: layout::ensureDirectory(op.path); return;
        case FileOp::Kind::work: op.work(); return;
    }
}

}  // namespace velka
