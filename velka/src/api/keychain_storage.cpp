/*
 * Keeps secrets in the system keychain through QtKeychain, behind the SecretStorage interface.
 * Each operation creates its own job, sets it up through one shared helper, connects the callback
 * and only then starts it. The outcome arrives later as a SecretResult, and the job frees itself.
 */
#include "api/secret_storage.hpp"

#include <qt6keychain/keychain.h>

#include <QObject>

namespace velka {

namespace {

// A missing entry is kept apart from a failure, so a caller can treat "nothing saved yet" as
// normal. Only a failure carries the keychain's error text.
SecretResult resultOf(const QKeychain::Job& job) {
    SecretResult result;
    switch (job.error()) {
    case QKeychain::NoError:
        result.outcome = SecretResult::Outcome::done;
        break;
    case QKeychain::EntryNotFound:
        result.outcome = SecretResult::Outcome::missing;
        break;
    default:
        result.outcome = SecretResult::Outcome::failed;
        result.failure = job.errorString();
        break;
    }
    return result;
}

// The callbacks capture just `done`, not this object, so a pending job does not depend on the
// storage staying alive.
class KeychainStorage final : public SecretStorage {
public:
    explicit KeychainStorage(QString service) : _service(std::move(service)) {}

    void read(const QString& key, SecretDone done) override {
        auto* job = new QKeychain::ReadPasswordJob(_service);
        prepare(*job, key);
        // The connection is made before the start so the finish cannot be missed. The job is its
        // own context, which ends the connection with it.
        QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* finished) {
            auto result = resultOf(*finished);
            // The text is read only after success; otherwise `value` keeps its default. The cast
            // holds because this lambda is connected to a ReadPasswordJob alone.
            if (result.outcome == SecretResult::Outcome::done)
                result.value = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
            done(std::move(result));
        });
        job->start();
    }

    void write(const QString& key, const QString& value, SecretDone done) override {
        auto* job = new QKeychain::WritePasswordJob(_service);
        prepare(*job, key);
        job->setTextData(value);
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [done = std::move(done)](QKeychain::Job* finished) { done(resultOf(*finished)); });
        job->start();
    }

    void remove(const QString& key, SecretDone done) override {
        auto* job = new QKeychain::DeletePasswordJob(_service);
        prepare(*job, key);
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [done = std::move(done)](QKeychain::Job* finished) { done(resultOf(*finished)); });
        job->start();
    }

private:
    // Must run before start(), as the job works from these settings. Auto-delete is what balances
    // the bare `new` in each operation.
    static void prepare(QKeychain::Job& job, const QString& key) {
        job.setAutoDelete(true);
        // A secret is never kept in a plain file in place of the keychain.
        job.setInsecureFallback(false);
        job.setKey(key);
    }

    QString _service;
};

}  // namespace

std::unique_ptr<SecretStorage> makeKeychainStorage(QString service) {
    return std::make_unique<KeychainStorage>(std::move(service));
}

}  // namespace velka
