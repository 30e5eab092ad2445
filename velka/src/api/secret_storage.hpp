#pragma once
// The system's secure credential storage, one text per key, as the token store uses it.
// Answers come on the Qt thread.

#include <QString>

#include <functional>
#include <memory>

namespace velka {

struct SecretResult {
    enum class Outcome { done, missing, failed };
    Outcome outcome = Outcome::done;
    QString value;    // what was read
    QString failure;  // the storage's text when it failed
};

using SecretDone = std::function<void(SecretResult)>;

class SecretStorage {
public:
    virtual ~SecretStorage() = default;
    virtual void read(const QString& key, SecretDone done) = 0;
    virtual void write(const QString& key, const QString& value, SecretDone done) = 0;
    // A key that is not there is `missing`, not a failure.
    virtual void remove(const QString& key, SecretDone done) = 0;
};

// The keychain of the platform (the Secret Service on Linux), entries named after `service`,
// never falling back to a plain-text file of its own.
std::unique_ptr<SecretStorage> makeKeychainStorage(QString service);

}  // namespace velka
