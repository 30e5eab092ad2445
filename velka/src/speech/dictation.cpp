/*
 * Assembles the process's dictation from the recogniser, microphone and model parts, and hands it
 * out through a provider that keeps the instance alive.
 */
#include "speech/dictation.hpp"

#include "speech/dictation_io.hpp"
#include "speech/dictation_whisper.hpp"

#include <QStandardPaths>

namespace velka::app {

std::unique_ptr<Dictation> makeDictation() {
    DictationParts parts;
    parts.supportFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
    // Built from data and size, so the constant need not end in a null character.
    parts.modelAddress = QUrl(QString::fromUtf8(kModelArchiveAddress.data(), qsizetype(kModelArchiveAddress.size())));
    parts.loadRecogniser = builtInRecogniser();
    parts.makeRecorder = makeMicrophone;
    parts.microphonePresent = microphonePresent;
    // The parts must be filled in before this, as they are moved into the service.
    auto dictation = std::make_unique<WhisperDictation>(std::move(parts));
    // A microphone plugged in after the app opened is offered from then on.
    watchMicrophones(dictation.get(), [self = dictation.get()] { Q_EMIT self->availabilityChanged(); });
    return dictation;
}

const Provider<std::shared_ptr<Dictation>> dictationProvider(
    "dictationProvider", Lifetime::keepAlive, [](Ref&) { return std::shared_ptr<Dictation>(makeDictation()); });

}  // namespace velka::app
