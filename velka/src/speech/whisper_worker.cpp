/*
 * Passes sample blocks one way and replies the other: send queues a block under the mutex, run
 * takes it out, transcribes it with the lock released, and hands the reply to the inbox for the
 * owner's thread. The closed flag stops this from either end.
 */
#include "speech/whisper_worker.hpp"

#include "base/failure.hpp"

#include <pthread.h>

namespace velka::app {

Whisper::Whisper(RecogniserLoader load, std::filesystem::path modelFolder) {
    // The thread's replies reach the queue through the inbox, on this thread; the inbox goes
    // after the thread is joined, so no reply outlives the queue.
    auto reply = [this](WhisperReply value) {
        _inbox.push([this, value = std::move(value)]() mutable { _replies.add(std::move(value)); });
    };
    _thread = std::thread(run, std::move(load), std::move(modelFolder), _requests, std::move(reply));
}

Whisper::~Whisper() {
    {
        std::lock_guard lock(_requests->mutex);
        _requests->closed = true;
        // Blocks still waiting are dropped, so the join waits for no more than the load or the
        // block in progress.
        _requests->blocks.clear();
    }
    _requests->ready.notify_all();
    if (_thread.joinable()) _thread.join();
}

void Whisper::send(std::vector<float> samples) {
    {
        std::lock_guard lock(_requests->mutex);
        if (_requests->closed) return;
        _requests->blocks.push_back(std::move(samples));
    }
    _requests->ready.notify_one();
}

void Whisper::run(RecogniserLoader load, std::filesystem::path folder, std::shared_ptr<Requests> requests,
                  std::function<void(WhisperReply)> reply) {
    pthread_setname_np(pthread_self(), "whisper");
    std::unique_ptr<Recogniser> recogniser;
    try {
        if (!load) throw std::runtime_error("this build has no speech recogniser");
        recogniser = load(folder);
        if (!recogniser) throw std::runtime_error("the speech recogniser did not load");
    } catch (...) {
        {
            std::lock_guard lock(requests->mutex);
            // Closed before the error is told, so an owner that has read the failure finds send
            // already dropping blocks rather than queueing them for an ended thread.
            requests->closed = true;
        }
        reply({WhisperReply::Kind::error, failureText(std::current_exception())});
        return;
    }
    reply({WhisperReply::Kind::port, ""});
    for (;;) {
        std::vector<float> block;
        {
            std::unique_lock lock(requests->mutex);
            // The condition is checked under the lock before sleeping, so a block queued during
            // loading is found without a new notification.
            requests->ready.wait(lock, [&] { return requests->closed || !requests->blocks.empty(); });
            if (requests->closed) return;
            block = std::move(requests->blocks.front());
            requests->blocks.pop_front();
        }
        try {
            reply({WhisperReply::Kind::text, transcribe(*recogniser, block)});
        } catch (...) {
            // A block that fails costs one error reply, and the loop goes on to the next.
            reply({WhisperReply::Kind::error, failureText(std::current_exception())});
        }
    }
}

}  // namespace velka::app
