// The system's default microphone through Qt Multimedia. Its audio source hands over the raw
// signal: no gain control, echo cancellation or noise suppression, which is what Whisper wants.
#include "speech/recorder.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <stdexcept>

namespace velka::app {

namespace {

std::string audioFailure(QAudio::Error error) {
    switch (error) {
        case QAudio::NoError: return "";
        case QAudio::OpenError: return "the audio device would not open";
        case QAudio::IOError: return "the audio device could not be read";
        case QAudio::UnderrunError: return "the audio device gave too little data";
        case QAudio::FatalError: return "the audio device is not usable";
    }
    // Reached by a value outside the enumerators; with no default case above, a compiler can still
    // warn when one is left out of the switch.
    return "the audio device is not usable";
}

// A capture is running while _source is set; a failed opening resets it, so stop() then has
// nothing to do.
class Microphone final : public AudioRecorder {
public:
    // Qt 6.4 has no permission interface; on the desktop systems it runs on, opening the
    // device is the only test.
    bool hasPermission() override { return true; }

    void start(std::function<void(QByteArray)> onChunk) override {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) throw std::runtime_error("no microphone was found");
        QAudioFormat format;
        format.setSampleRate(16'000);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        // Asked before opening because the chunks are passed on as they come: pcmSamples reads
        // them as 16-bit samples and does no resampling or mixing of channels.
        if (!device.isFormatSupported(format))
            throw std::runtime_error(device.description().toStdString() + " does not record 16-bit mono audio at 16 kHz");
        _source = std::make_unique<QAudioSource>(device, format);
        QIODevice* input = _source->start();
        if (!input || _source->error() != QAudio::NoError) {
            // Read before the reset, which destroys the source that holds the error.
            const std::string reason = audioFailure(_source->error());
            _source.reset();
            // The reason is empty when start() gave no device yet reported NoError, so a general
            // sentence stands in for it.
            throw std::runtime_error(reason.empty() ? "the audio device would not open" : reason);
        }
        // The device belongs to the source and is both sender and context of this connection, so
        // the callback, with whatever it captured, goes when the device does.
        QObject::connect(input, &QIODevice::readyRead, input, [input, onChunk = std::move(onChunk)] {
            const QByteArray chunk = input->readAll();
            // A signal that finds nothing left to read is not passed on, so onChunk gets no empty
            // pieces.
            if (!chunk.isEmpty()) onChunk(chunk);
        });
    }

    void stop() override {
        if (!_source) return;
        _source->stop();
        _source.reset();
    }

private:
    std::unique_ptr<QAudioSource> _source;
};

}  // namespace

std::unique_ptr<AudioRecorder> makeMicrophone() { return std::make_unique<Microphone>(); }

bool microphonePresent() { return !QMediaDevices::audioInputs().isEmpty(); }

void watchMicrophones(QObject* owner, std::function<void()> changed) {
    // As the owner's child the watcher is deleted with it, and having the owner as the
    // connection's context makes `changed` run on the owner's thread.
    auto* devices = new QMediaDevices(owner);
    QObject::connect(devices, &QMediaDevices::audioInputsChanged, owner, [changed = std::move(changed)] { changed(); });
}

}  // namespace velka::app
