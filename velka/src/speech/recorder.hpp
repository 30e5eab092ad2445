#pragma once
// Where dictation's audio comes from: 16-bit little-endian PCM, 16,000 samples a second, one
// channel, handed over in pieces on the thread that started the capture.

#include <QByteArray>

#include <functional>
#include <memory>

class QObject;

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
// Calls `changed` on the owner's thread whenever the system's audio inputs change (a
// microphone plugged in or taken away), for as long as the owner lives.
void watchMicrophones(QObject* owner, std::function<void()> changed);

}  // namespace velka::app
