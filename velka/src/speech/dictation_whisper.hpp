#pragma once
// Dictation by a Whisper model recognised offline: the model is fetched once, loaded once on a
// thread of its own, and each dictation's audio is recognised when it stops.

#include "speech/dictation.hpp"
#include "speech/recogniser.hpp"
#include "speech/recorder.hpp"
#include "speech/whisper_worker.hpp"

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QUrl>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace velka::app {

struct DictationParts {
    // The per-user application support folder; the model lives under it.
    std::filesystem::path supportFolder;
    // Where the model's archive is fetched from.
    QUrl modelAddress;
    // Empty when this build has no recogniser: dictation then fails at once.
    RecogniserLoader loadRecogniser;
    RecorderMaker makeRecorder;
    // Whether the machine has a microphone now; empty counts as yes (the recorder then says).
    std::function<bool()> microphonePresent;
};

class WhisperDictation final : public Dictation {
    Q_OBJECT

public:
    explicit WhisperDictation(DictationParts parts, QObject* parent = nullptr);
    ~WhisperDictation() override;

    QFuture<void> start() override;
    QFuture<QString> stop() override;
    // Offered when the build has a recogniser and the machine a microphone.
    bool available() const override;

private:
    using Started = std::shared_ptr<QPromise<void>>;

    QFuture<std::filesystem::path> ensureModel();
    void afterModel(const std::filesystem::path& folder, Started started);
    void afterRecogniser(Started started);
    void endCancelled(Started started);
    void endFailed(Started started, std::exception_ptr failure);

    DictationParts _parts;
    std::vector<std::shared_ptr<QPromise<std::filesystem::path>>> _fetchWaiters;
    bool _fetching = false;
    std::shared_ptr<Whisper> _recogniser;
    std::unique_ptr<AudioRecorder> _recorder;
    QByteArray _buffer;
    bool _cancelled = false;
    bool _starting = false;
};

// Little-endian signed 16-bit samples as floats in [-1, 1); a last odd byte is dropped.
std::vector<float> pcmSamples(const QByteArray& bytes);

}  // namespace velka::app
