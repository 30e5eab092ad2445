#pragma once
// Where the application keeps its secrets: one text per key in the system's secure credential
// storage, and the preferences store only for what an older version left there. When secure
// storage fails once, this process stops asking it, and secrets then live only as long as the
// application runs: they are never written in the clear instead.

#include "api/secret_storage.hpp"

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace velka {

class SecureTokenStore final : public QObject {
    Q_OBJECT

public:
    // Keeps both stores: `preferences` (the application's own, or a test's file) and `secrets`.
    SecureTokenStore(std::unique_ptr<QSettings> preferences, std::unique_ptr<SecretStorage> secrets,
                     QObject* parent = nullptr);
    ~SecureTokenStore() override;

    // The value or none. A value found only in the preferences (an older version's) is moved
    // into secure storage when that works, and honoured as it is when it does not.
    QFuture<std::optional<QString>> read(const QString& key);
    // Into secure storage, then any copy in the preferences removed; nowhere when secure
    // storage fails.
    QFuture<void> write(const QString& key, const QString& value);
    // From secure storage (unless it failed before) and from the preferences in every case.
    QFuture<void> delete_(const QString& key);

    // Secure storage failed once in this process and is not asked again.
    bool fallenBack() const { return _fallenBack; }
    QSettings& preferences() const { return *_preferences; }

private:
    void _fallBack(const QString& failure);
    void removeFromPreferences(const QString& key);

    std::unique_ptr<QSettings> _preferences;
    std::unique_ptr<SecretStorage> _secrets;
    bool _fallenBack = false;
};

// The process's one token store, made by `makeTokenStore` on first use (on the Qt thread):
// the application's preferences and the keychain entries of "velka".
SecureTokenStore& tokenStore();
std::unique_ptr<SecureTokenStore> makeTokenStore();

}  // namespace velka
