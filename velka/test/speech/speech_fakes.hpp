#pragma once
// Stand-ins for dictation's microphone and recogniser: a microphone that plays what the test
// gives it, and a recogniser that answers as the test says and remembers every window it heard
// (it runs on the worker thread, so what it shares with the test is under a mutex).

#include "speech/recogniser.hpp"
#include "speech/recorder.hpp"

#include <QByteArray>
#include <QTimer>

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::testing {

struct FakeMicrophone {
    bool allowed = true;
    std::string openFailure;  // thrown by start when not empty
    int made = 0;
    int running = 0;
    int chunksPlayed = 0;
    std::function<void(QByteArray)> listener;

    // Hands the bytes to the running capture at once.
    void play(const QByteArray& bytes) {
        if (listener) listener(bytes);
    }
    // Hands the bytes over in pieces, one each turn of the event loop, as a device would.
    void playLater(QByteArray bytes, qsizetype piece, QObject* context) {
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            QTimer::singleShot(0, context, [this, chunk = bytes.mid(at, piece)] {
                play(chunk);
                ++chunksPlayed;
            });
        }
    }

    app::RecorderMaker maker() {
        return [this] { return std::make_unique<Recorder>(*this); };
    }

    class Recorder final : public app::AudioRecorder {
    public:
        explicit Recorder(FakeMicrophone& microphone) : _microphone(microphone) { ++_microphone.made; }
        bool hasPermission() override { return _microphone.allowed; }
        void start(std::function<void(QByteArray)> onChunk) override {
            if (!_microphone.openFailure.empty()) throw std::runtime_error(_microphone.openFailure);
            _microphone.listener = std::move(onChunk);
            ++_microphone.running;
        }
        void stop() override {
            _microphone.listener = nullptr;
            --_microphone.running;
        }

    private:
        FakeMicrophone& _microphone;
    };
};

struct FakeSpeech {
    std::mutex mutex;
    int loads = 0;
    std::string loadFailure;  // thrown by the loader when not empty
    std::string loadThread;   // the name of the thread that loaded
    std::vector<std::vector<float>> heard;
    // The text of a window; the window's sample count when none is given.
    std::function<std::string(std::span<const float>)> answer;

    std::vector<std::vector<float>> heardSoFar() {
        std::lock_guard lock(mutex);
        return heard;
    }
    int loadsSoFar() {
        std::lock_guard lock(mutex);
        return loads;
    }

    class Recogniser final : public app::Recogniser {
    public:
        explicit Recogniser(FakeSpeech& speech) : _speech(speech) {}
        std::string recognise(std::span<const float> window) override {
            std::lock_guard lock(_speech.mutex);
            _speech.heard.emplace_back(window.begin(), window.end());
            if (_speech.answer) return _speech.answer(window);
            return std::to_string(window.size());
        }

    private:
        FakeSpeech& _speech;
    };

    app::RecogniserLoader loader() {
        return [this](const std::filesystem::path&) -> std::unique_ptr<app::Recogniser> {
            std::lock_guard lock(mutex);
            ++loads;
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            loadThread = name;
            if (!loadFailure.empty()) throw std::runtime_error(loadFailure);
            return std::make_unique<Recogniser>(*this);
        };
    }
};

// A model folder that counts as complete: the marker and three small files.
inline void makeCompleteModel(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"base.en-encoder.int8.onnx", "base.en-decoder.int8.onnx", "base.en-tokens.txt", ".ready"})
        std::ofstream(folder / name) << "dummy " << name;
}

}  // namespace velka::testing
