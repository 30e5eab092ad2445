#pragma once
// Speech to text for a text field: the chat's message field takes spoken words.

#include "state/providers.hpp"

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

namespace velka::app {

class Dictation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Completes when the microphone listens, or quietly when a stop came first; fails with a
    // sentence for the person. Does nothing while a start is under way or dictation runs.
    virtual QFuture<void> start() = 0;
    // The text recognised since the start (empty when nothing was); ends a start under way.
    virtual QFuture<QString> stop() = 0;
    // Whether dictation can be offered at all: this build recognises speech and this machine
    // has a microphone. The chat panel's microphone control reads it whenever it is drawn and
    // whenever `availabilityChanged` says, and cannot be pressed while it is false.
    virtual bool available() const = 0;

Q_SIGNALS:
    // What `available` answers may have changed: a microphone came or went.
    void availabilityChanged();
    // Short status texts for whoever listens at the time; an empty text means nothing to show.
    void progress(QString text);
};

// The dictation of this process: a `WhisperDictation` with the microphone, the recogniser of
// this build and the model under the per-user application support folder.
std::unique_ptr<Dictation> makeDictation();

// The dictation in use: one per process, kept in the application's root scope for as long as
// the interface runs, so there is one service and one recogniser thread.
extern const Provider<std::shared_ptr<Dictation>> dictationProvider;

}  // namespace velka::app
