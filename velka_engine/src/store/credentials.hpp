#pragma once
// The vault: the process's one store of secret values, kept in the data folder's
// ".credentials", encrypted with AES-256-GCM under a key scrypt derives from the person's
// passphrase. Records keep only references ("task.<id>.<name>", "mcp.<id>.<var>",
// "provider.<id>", "script.<group>.<name>", "cli.claude-code.token"); the value lives here.

#include "base/json.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {

// Secrets or changes to them, reference to value, in order.
using SecretList = std::vector<std::pair<std::string, std::string>>;
// Secrets lent to a run or a watch, reference to value.
using SecretMap = std::map<std::string, std::string>;

struct VaultStatus {
    bool exists = false;
    bool locked = false;
    bool remembered = false;
    bool canRemember = false;
    int entries = 0;

    Json toJson() const;
    bool operator==(const VaultStatus&) const = default;
};

class Vault {
public:
    Vault() = default;
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // The secret under `ref`: lent values first, then standing loans, then the open vault.
    std::optional<std::string> get(std::string_view ref);
    bool has(std::string_view ref);
    // Stores one secret (an empty value removes it); false for an empty reference.
    bool set(std::string_view ref, std::string_view value);
    // Applies the changes in order (an empty value removes) and writes the file once.
    // False, with a warning, while the vault is locked or absent, or when the write fails.
    bool setMany(const SecretList& changes);
    // The references of the open secrets, in order; empty when not open.
    std::vector<std::string> refs() const;
    VaultStatus status();

    // Opens the vault from its file; false for a wrong passphrase or an unreadable file.
    // Throws when the file's salt is not base64.
    bool unlock(std::string_view passphrase);
    // Creates the vault, or seals the open one under a new passphrase keeping its secrets.
    // Throws while a vault file exists that is not open: its secrets would be lost.
    bool setPassphrase(std::string_view passphrase);

    // This system cannot seal a passphrase for the machine's user: nothing is remembered.
    bool remember();
    void forget();
    bool isRemembered() const;
    bool unlockRemembered();

    bool exists() const;
    bool isOpen() const { return _credentials.has_value(); }
    bool isLocked() const { return exists() && !isOpen(); }
    bool sealedElsewhere();

    // Points the vault at a data folder; another folder than before closes the vault.
    void setDirectory(const std::string& folder);
    // Forgets the key and the open secrets; loans stay.
    void clearSession();

    void lend(SecretMap secrets) { _lent = std::move(secrets); }
    void giveBack() { _lent.clear(); }
    // Standing loans outlive a run: each running watch keeps its own under its key, so one
    // watch's borrowing or end never replaces or removes another's secrets. A later loan of
    // the same reference wins.
    void lendStanding(const std::string& key, SecretMap secrets);
    void endStanding(const std::string& key);
    // One standing set for the whole process, replacing every keyed loan.
    void lendStanding(SecretMap secrets);
    void endStanding();
    // The Claude Code sign-in token lent to this machine, never read from the vault itself.
    std::optional<std::string> lentValue() const;

    const std::string& filePath() const { return _filePath; }

private:
    struct VaultFile {
        std::string salt;
        std::string iv;
        std::string tag;
        std::string data;
    };

    std::optional<VaultFile> readFile() const;
    static std::optional<SecretList> decrypt(const VaultFile& file, const std::string& key);
    bool writeVault();
    void joinStanding();

    // The folder the two paths below were made from: every board request points the vault
    // at its folder, and making the paths again each time showed in a one-task change's cost.
    std::string _folder;
    std::string _filePath;
    std::string _localPath;
    std::optional<std::string> _key;
    std::string _salt;
    std::optional<SecretList> _credentials;
    SecretMap _lent;
    // The keyed standing loans in the order they were made, and their union.
    std::vector<std::pair<std::string, SecretMap>> _standingLoans;
    SecretMap _standing;
};

namespace credentials {
// "mcp.<plug-in id>.<variable>"
std::string pluginRef(std::string_view pluginId, std::string_view variable);
// "provider.<provider id>"
std::string providerRef(std::string_view providerId);
}  // namespace credentials

}  // namespace velka
