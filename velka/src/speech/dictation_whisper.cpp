/*
 * Takes a dictation from the model on disk to recognised text. A start passes through ensureModel,
 * afterModel and afterRecogniser, each going on from this object's thread once the wait before it
 * is over, or ends early in endCancelled or endFailed. Until _recorder is set, a stop can only
 * raise _cancelled, which these steps look at between waits; afterwards it ends the capture and
 * sends the gathered _buffer to the recogniser. A loaded recogniser is kept for later dictations,
 * while each capture gets a recorder of its own.
 */
#include "speech/dictation_whisper.hpp"

#include "speech/dictation_io.hpp"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace velka::app {

namespace fs = std::filesystem;

namespace {

// 0.4 seconds of audio: anything shorter is a slip of the finger, not speech.
constexpr qsizetype kShortestSpeechBytes = 12'800;

}  // namespace

std::vector<float> pcmSamples(const QByteArray& bytes) {
    std::vector<float> samples(std::size_t(bytes.size() / 2));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The low byte comes first, and the cast to a signed type brings the sign back: bytes 00
        // 80 make 0x8000, read as -32768 and so -1.0, while FF 7F make 32767, just under 1.
        const auto value = std::int16_t(std::uint16_t(data[2 * i]) | std::uint16_t(data[2 * i + 1]) << 8);
        samples[i] = float(value) / 32768.0f;
    }
    return samples;
}

WhisperDictation::WhisperDictation(DictationParts parts, QObject* parent) : Dictation(parent), _parts(std::move(parts)) {}

WhisperDictation::~WhisperDictation() {
    // The capture's callback appends to _buffer through a bare this, and _buffer is destroyed
    // before _recorder, so the capture has to end before the members go.
    if (_recorder) _recorder->stop();
}

bool WhisperDictation::available() const {
    return _parts.loadRecogniser && (!_parts.microphonePresent || _parts.microphonePresent());
}

QFuture<void> WhisperDictation::start() {
    if (_recorder || _starting) return QtFuture::makeReadyFuture();
    // stop() raises this flag even when nothing is starting; left standing, it would end the new
    // start at its first check.
    _cancelled = false;
    _starting = true;
    auto started = std::make_shared<QPromise<void>>();
    started->start();
    QFuture<void> result = started->future();
    if (!_parts.loadRecogniser) {
        endFailed(started, std::make_exception_ptr(DictationFailure("dictation is not part of this build")));
        return result;
    }
    // Taking the future rather than its value makes the continuation run after a failure too;
    // result() then rethrows that failure inside the try.
    ensureModel().then(this, [this, started](QFuture<fs::path> model) {
        fs::path folder;
        try {
            folder = model.result();
        } catch (const DictationCancelled&) {
            return endCancelled(started);
        } catch (...) {
            return endFailed(started, std::current_exception());
        }
        afterModel(folder, started);
    });
    return result;
}

QFuture<fs::path> WhisperDictation::ensureModel() {
    const fs::path folder = modelFolderIn(_parts.supportFolder);
    if (modelComplete(folder)) return QtFuture::makeReadyFuture(folder);
    auto waiter = std::make_shared<QPromise<fs::path>>();
    waiter->start();
    // Queued before a fetch begins, so the waiter is in the list whenever the fetch's end is
    // delivered.
    _fetchWaiters.push_back(waiter);
    if (!_fetching) {
        _fetching = true;
        // The download may outlive this service: then nobody hears of it and it stops.
        ModelFetch fetch{folder, _parts.modelAddress,
                         [self = QPointer(this)](QString text) {
                             if (self) Q_EMIT self->progress(text);
                         },
                         [self = QPointer(this)] { return !self || self->_cancelled; }};
        // Every caller waits for the one fetch; once it ends it is forgotten, so a later start
        // begins a new one when this one failed.
        fetchModel(std::move(fetch)).then(this, [this](QFuture<fs::path> done) {
            _fetching = false;
            // The list is emptied before anyone is answered: finishing a waiter can run its
            // continuation at once, and a start made from there may add to the list.
            for (const auto& waiting : std::exchange(_fetchWaiters, {})) {
                try {
                    waiting->addResult(done.result());
                } catch (...) {
                    waiting->setException(std::current_exception());
                }
                waiting->finish();
            }
        });
    }
    return waiter->future();
}

void WhisperDictation::afterModel(const fs::path& folder, Started started) {
    if (_cancelled) return endCancelled(started);
    if (_recogniser) return afterRecogniser(started);
    Q_EMIT progress(QStringLiteral("loading the dictation model"));
    auto whisper = std::make_shared<Whisper>(_parts.loadRecogniser, folder);
    whisper->nextReply().then(this, [this, whisper, started](QFuture<WhisperReply> reply) {
        try {
            const WhisperReply first = reply.result();
            if (first.kind != WhisperReply::Kind::port)
                throw DictationFailure("the dictation model could not be loaded: " + first.text);
        } catch (...) {
            // The worker goes once this reply's delivery is over, not inside it.
            QTimer::singleShot(0, this, [whisper] {});
            return endFailed(started, std::current_exception());
        }
        // Kept even when the start was cancelled during the loading, so the next start need not
        // load again.
        _recogniser = whisper;
        if (_cancelled) return endCancelled(started);
        afterRecogniser(started);
    });
}

void WhisperDictation::afterRecogniser(Started started) {
    if (_cancelled) return endCancelled(started);
    std::unique_ptr<AudioRecorder> recorder = _parts.makeRecorder();
    if (!recorder->hasPermission())
        return endFailed(started, std::make_exception_ptr(DictationFailure("the microphone was not allowed")));
    _buffer.clear();
    try {
        recorder->start([this](QByteArray chunk) { _buffer.append(chunk); });
    } catch (...) {
        return endFailed(started, std::make_exception_ptr(DictationFailure(
                                      "the microphone could not be opened: " + plainFailureText(std::current_exception()))));
    }
    // A stop made while the recorder was opening found no _recorder and only raised the flag, so
    // the capture is ended here.
    if (_cancelled) {
        recorder->stop();
        return endCancelled(started);
    }
    _recorder = std::move(recorder);
    _starting = false;
    Q_EMIT progress(QString());
    started->finish();
}

// A cancelled start finishes without an exception, as a successful one does, so the future alone
// does not tell whether a capture is running.
void WhisperDictation::endCancelled(Started started) {
    _starting = false;
    Q_EMIT progress(QString());
    started->finish();
}

void WhisperDictation::endFailed(Started started, std::exception_ptr failure) {
    _starting = false;
    Q_EMIT progress(QString());
    started->setException(failure);
    started->finish();
}

QFuture<QString> WhisperDictation::stop() {
    if (!_recorder) {
        _cancelled = true;
        return QtFuture::makeReadyFuture(QString());
    }
    // With _recorder empty and _buffer taken below, a new start can begin while this audio is
    // still being recognised.
    std::unique_ptr<AudioRecorder> recorder = std::move(_recorder);
    try {
        recorder->stop();
    } catch (...) {
        // The capture is over either way; what it gathered still counts.
    }
    recorder.reset();
    const QByteArray captured = std::exchange(_buffer, QByteArray());
    if (captured.size() < kShortestSpeechBytes || !_recogniser) return QtFuture::makeReadyFuture(QString());
    _recogniser->send(pcmSamples(captured));
    return _recogniser->nextReply().then(this, [](WhisperReply reply) {
        if (reply.kind != WhisperReply::Kind::text) throw DictationFailure("could not transcribe that: " + reply.text);
        return QString::fromStdString(reply.text);
    });
}

}  // namespace velka::app
