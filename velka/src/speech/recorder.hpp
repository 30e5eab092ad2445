#pragma once
// Where dictation's audio comes from: 16-bit little-endian PCM, 16,000 samples a second, one
// channel, handed over in pieces on the thread that started the capture.

#include <QByteArray>

#include <functional>
#include <memory>

namespace velka::app {

class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // Whether the person lets the application use the microphone.
    virtual bool hasPermission() = 0;
    // Starts capturing; each piece goes to `onChunk` until `stop`. Throws with the reason when
    // the microphone cannot be opened.
    virtual void start(std::function<void(QByteArray)> onChunk) = 0;
    // Ends the capture; nothing reaches `onChunk` after it.
    virtual void stop() = 0;
};

using RecorderMaker = std::function<std::unique_ptr<AudioRecorder>()>;

// The system's default microphone.
std::unique_ptr<AudioRecorder> makeMicrophone();
// Whether the system offers a microphone to record from at this moment.
bool microphonePresent();

}  // namespace velka::app
