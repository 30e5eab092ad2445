/*
 * Keeps texts by key in secure storage and treats the preferences as an older place that a read
 * moves values out of. Each request to secure storage shares a started promise with its callback
 * and returns the future at once. The answer may come after the store is gone, so the callbacks
 * hold a QPointer and finish the promise either way. The first failed outcome sets a flag that
 * reads, writes and deletes all check before asking secure storage again.
 */
#include "api/secure_token_store.hpp"

#include <QDebug>
#include <QPointer>
#include <QPromise>
#include <QSettings>

namespace velka {

namespace {

using Outcome = SecretResult::Outcome;

// Shared, because SecretDone is a std::function and needs a copyable callable, while QPromise can
// only be moved.
template <typename T>
std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

QFuture<void> finishedVoid() {
    // Must be finished before it goes out of scope: QPromise cancels its future when destroyed
    // unfinished.
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

}  // namespace

SecureTokenStore::SecureTokenStore(std::unique_ptr<QSettings> preferences, std::unique_ptr<SecretStorage> secrets,
                                   QObject* parent)
    : QObject(parent), _preferences(std::move(preferences)), _secrets(std::move(secrets)) {}

SecureTokenStore::~SecureTokenStore() = default;

void SecureTokenStore::_fallBack(const QString& failure) {
    if (_fallenBack) return;
    _fallenBack = true;
    qDebug().noquote() << QStringLiteral("velka: the keychain is not available here (") + failure + QStringLiteral(")");
}

void SecureTokenStore::removeFromPreferences(const QString& key) {
    if (!_preferences->contains(key)) return;
    _preferences->remove(key);
    // Saved at once instead of at QSettings' own later moment, so a removed secret does not linger
    // on disk.
    _preferences->sync();
}

QFuture<std::optional<QString>> SecureTokenStore::read(const QString& key) {
    auto promise = startedPromise<std::optional<QString>>();
    auto future = promise->future();
    QPointer<SecureTokenStore> self(this);
    // The argument is true only when secure storage answered that it lacks the key. If the store
    // is gone by then, the answer is none.
    const auto fromPreferences = [self, key, promise](bool moveIntoSecureStorage) {
        std::optional<QString> value;
        if (self) {
            const QVariant kept = self->_preferences->value(key);
            if (kept.isValid() && !kept.isNull()) value = kept.toString();
            // An older version kept it in the clear: secure storage takes it over.
            if (value && moveIntoSecureStorage) self->write(key, *value);
        }
        // Does not wait for the move: write() drops the preferences copy only after secure storage
        // took the value, so a failed move loses nothing.
        promise->addResult(value);
        promise->finish();
    };
    if (_fallenBack) {
        fromPreferences(false);
        return future;
    }
    _secrets->read(key, [self, promise, fromPreferences](SecretResult result) {
        switch (result.outcome) {
        case Outcome::done:
            promise->addResult(std::optional<QString>(result.value));
            promise->finish();
            return;
        case Outcome::missing:
            fromPreferences(true);
            return;
        case Outcome::failed:
            if (self) self->_fallBack(result.failure);
            fromPreferences(false);
            return;
        }
    });
    return future;
}

QFuture<void> SecureTokenStore::write(const QString& key, const QString& value) {
    if (_fallenBack) return finishedVoid();
    auto promise = startedPromise<void>();
    auto future = promise->future();
    QPointer<SecureTokenStore> self(this);
    _secrets->write(key, value, [self, key, promise](SecretResult result) {
        if (self) {
            if (result.outcome == Outcome::failed) self->_fallBack(result.failure);
            else self->removeFromPreferences(key);
        }
        // Finished after a failure too. The future carries no outcome; fallenBack() tells whether
        // secure storage failed.
        promise->finish();
    });
    return future;
}

QFuture<void> SecureTokenStore::delete_(const QString& key) {
    if (_fallenBack) {
        removeFromPreferences(key);
        return finishedVoid();
    }
    auto promise = startedPromise<void>();
    auto future = promise->future();
    QPointer<SecureTokenStore> self(this);
    _secrets->remove(key, [self, key, promise](SecretResult result) {
        if (self) {
            if (result.outcome == Outcome::failed) self->_fallBack(result.failure);
            // Done even after a failure, since later reads go to the preferences and would bring
            // the deleted value back.
            self->removeFromPreferences(key);
        }
        promise->finish();
    });
    return future;
}

std::unique_ptr<SecureTokenStore> makeTokenStore() {
    return std::make_unique<SecureTokenStore>(std::make_unique<QSettings>(), makeKeychainStorage(QStringLiteral("velka")));
}

SecureTokenStore& tokenStore() {
    // The one store of the process: its `fallenBack` must hold for every caller.
    static const std::unique_ptr<SecureTokenStore> store = makeTokenStore();
    return *store;
}

}  // namespace velka
