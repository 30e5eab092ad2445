/*
 * Reads, writes and removals each pack their map access into a closure that one shared helper
 * queues on the application object, while the test seeds, inspects or fails the storage through
 * its own pointer to the same state.
 */
#pragma once
// Secure storage for the tests: a map that answers on the next turn of the Qt loop, counts
// what it was asked and fails every call once told to.

#include "api/secret_storage.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <map>
#include <memory>

namespace velka::testing {

struct FakeSecrets {
    std::map<QString, QString> values;
    // Looked at when the queued answer runs, so setting it after a call but before the loop turns
    // still fails that call.
    bool failing = false;
    int calls = 0;
};

class FakeSecretStorage final : public SecretStorage {
public:
    explicit FakeSecretStorage(std::shared_ptr<FakeSecrets> state) : _state(std::move(state)) {}

    void read(const QString& key, SecretDone done) override {
        answer(done, [state = _state, key] {
            auto it = state->values.find(key);
            if (it == state->values.end()) return SecretResult{SecretResult::Outcome::missing, {}, {}};
            return SecretResult{SecretResult::Outcome::done, it->second, {}};
        });
    }
    void write(const QString& key, const QString& value, SecretDone done) override {
        // Copies, because the caller's references may be gone by the time this runs.
        answer(done, [state = _state, key, value] {
            state->values[key] = value;
            return SecretResult{};
        });
    }
    void remove(const QString& key, SecretDone done) override {
        answer(done, [state = _state, key] {
            // Removing a stored key twice gives `done`, then `missing`.
            return SecretResult{state->values.erase(key) ? SecretResult::Outcome::done : SecretResult::Outcome::missing, {}, {}};
        });
    }

private:
    template <typename Work>
    void answer(SecretDone done, Work work) {
        ++_state->calls;
        // The closure holds the state and not `this`, so a pending answer can outlive the storage.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state = _state, done = std::move(done), work = std::move(work)] {
                // Returns before `work`, so a failed write leaves the map unchanged.
                if (state->failing) return done(SecretResult{SecretResult::Outcome::failed, {}, "no keyring here"});
                done(work());
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<FakeSecrets> _state;
};

}  // namespace velka::testing
