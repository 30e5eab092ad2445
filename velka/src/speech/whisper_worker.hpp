#pragma once
// The recogniser's worker: a thread of its own named "whisper" that loads the model once and
// then turns each block of samples it is sent into one reply, in order. Replies come back to
// the thread that made the worker, through its event loop.

#include "api/thread_inbox.hpp"
#include "speech/recogniser.hpp"
#include "speech/stream_queue.hpp"

#include <QFuture>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velka::app {

struct WhisperReply {
    enum class Kind {
        port,   // the first reply of a worker whose model loaded: it takes requests
        text,   // what a block said
        error,  // why loading or recognising failed
    };
    Kind kind = Kind::text;
    std::string text;  // the recognised text, or the failure's text
};

class Whisper {
public:
    // Starts the thread, which loads the model of `modelFolder` with `load`. Made on the thread
    // whose event loop takes the replies.
    Whisper(RecogniserLoader load, std::filesystem::path modelFolder);
    Whisper(const Whisper&) = delete;
    Whisper& operator=(const Whisper&) = delete;
    // Closes the requests and waits for the thread to finish the block it is on.
    ~Whisper();

    // Hands a block of samples to the thread; ignored once the thread has ended.
    void send(std::vector<float> samples);
    // The oldest reply not yet taken, or the next to come.
    QFuture<WhisperReply> nextReply() { return _replies.next(); }

private:
    struct Requests {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::vector<float>> blocks;
        bool closed = false;
    };

    static void run(RecogniserLoader load, std::filesystem::path folder, std::shared_ptr<Requests> requests,
                    std::function<void(WhisperReply)> reply);

    ThreadInbox _inbox;
    StreamQueue<WhisperReply> _replies;
    std::shared_ptr<Requests> _requests = std::make_shared<Requests>();
    std::thread _thread;
};

}  // namespace velka::app
