/*
 * Keeps secrets in memory while a vault is open and writes them back as one encrypted file.
 * Unlocking reads the file, derives a key from the passphrase and the stored salt, and decrypts;
 * key, salt and secrets are then held together as the session until it is cleared. Changes edit
 * the open list and rewrite the whole file under that key. Lookups go through two layers of loans
 * before the session, so lent secrets work while the vault is locked. setDirectory has to come
 * first, because without paths there is no file to read or write.
 */
#include "store/credentials.hpp"

#include "platform/crypto.hpp"
#include "store/board_store.hpp"
#include "store/json_files.hpp"
#include "base/log.hpp"
#include "store/secure_store.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>

namespace velka {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSaltLength = 16;

// An empty path counts as missing, so a vault not yet given a folder has no file; a failed check
// also reads as missing instead of throwing.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// clear() alone would leave the old bytes in the buffer; OPENSSL_cleanse overwrites them with a
// write the optimizer may not drop.
void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

SecretList::iterator findRef(SecretList& list, std::string_view ref) {
    return std::find_if(list.begin(), list.end(), [ref](const auto& entry) { return entry.first == ref; });
}

}  // namespace

Json VaultStatus::toJson() const {
    Json out = Json::object();
    out["exists"] = exists;
    out["locked"] = locked;
    out["remembered"] = remembered;
    out["canRemember"] = canRemember;
    out["entries"] = entries;
    return out;
}

Vault::~Vault() { clearSession(); }

std::optional<std::string> Vault::get(std::string_view ref) {
    if (ref.empty()) return std::nullopt;
    const std::string key(ref);
    if (auto it = _lent.find(key); it != _lent.end()) return it->second;
    if (auto it = _standing.find(key); it != _standing.end()) return it->second;
    if (!isOpen()) unlockRemembered();
    if (!isOpen()) return std::nullopt;
    auto it = findRef(*_credentials, ref);
    if (it == _credentials->end()) return std::nullopt;
    return it->second;
}

// Rebuilds the union from scratch in loan order: if loans A and B both carry x, B's value shows,
// and when B ends A's value comes back.
void Vault::joinStanding() {
    _standing.clear();
    for (const auto& [owner, loan] : _standingLoans)
        for (const auto& [ref, value] : loan) _standing[ref] = value;
}

// Lending again under a key moves that loan to the end, so its values then win over those of the
// other loans.
void Vault::lendStanding(const std::string& key, SecretMap secrets) {
    std::erase_if(_standingLoans, [&](const auto& loan) { return loan.first == key; });
    _standingLoans.emplace_back(key, std::move(secrets));
    joinStanding();
}

void Vault::endStanding(const std::string& key) {
    const auto before = _standingLoans.size();
    std::erase_if(_standingLoans, [&](const auto& loan) { return loan.first == key; });
    if (_standingLoans.size() == before) return;
    joinStanding();
}

void Vault::lendStanding(SecretMap secrets) {
    _standingLoans.clear();
    lendStanding(std::string(), std::move(secrets));
}

void Vault::endStanding() {
    _standingLoans.clear();
    _standing.clear();
}

bool Vault::has(std::string_view ref) { return get(ref).has_value(); }

bool Vault::set(std::string_view ref, std::string_view value) {
    if (ref.empty()) return false;
    return setMany({{std::string(ref), std::string(value)}});
}

bool Vault::setMany(const SecretList& changes) {
    if (changes.empty()) return true;
    if (!isOpen()) unlockRemembered();
    if (!isOpen() || !_key) {
        warn("the credential vault is locked; nothing was saved");
        return false;
    }
    for (const auto& [ref, value] : changes) {
        if (ref.empty()) continue;
        // Looked up anew for each change, since an erase or append can invalidate iterators; x set
        // to 1 and then to an empty value ends up removed.
        auto it = findRef(*_credentials, ref);
        if (value.empty()) {
            if (it != _credentials->end()) _credentials->erase(it);
        } else if (it != _credentials->end()) {
            it->second = value;
        } else {
            _credentials->emplace_back(ref, value);
        }
    }
    return writeVault();
}

std::vector<std::string> Vault::refs() const {
    std::vector<std::string> out;
    if (!isOpen()) return out;
    for (const auto& entry : *_credentials) out.push_back(entry.first);
    return out;
}

VaultStatus Vault::status() {
    if (!isOpen() && exists()) unlockRemembered();
    VaultStatus s;
    s.exists = exists();
    s.locked = isLocked();
    s.remembered = isRemembered();
    s.canRemember = false;
    s.entries = isOpen() ? static_cast<int>(_credentials->size()) : 0;
    return s;
}

bool Vault::unlock(std::string_view passphrase) {
    auto file = readFile();
    if (!file) return false;
    auto salt = crypto::base64Decode(file->salt);
    if (!salt) throw std::runtime_error("the vault's salt is not valid base64");
    std::string key = crypto::scrypt(passphrase, *salt);
    // Decrypts before touching the session, so a wrong passphrase leaves an already open vault
    // open with its old key.
    auto secrets = decrypt(*file, key);
    if (!secrets) {
        wipe(key);
        return false;
    }
    clearSession();
    _key = std::move(key);
    // Stays in base64 as the file has it: writeVault puts it back unchanged, and it must remain
    // the salt this key came from.
    _salt = file->salt;
    _credentials = std::move(*secrets);
    return true;
}

bool Vault::setPassphrase(std::string_view passphrase) {
    if (passphrase.empty()) return false;
    // Without its passphrase a vault file cannot be read; writing a new one over it would
    // throw every secret in it away.
    if (exists() && !isOpen()) throw std::runtime_error("the vault already has a passphrase; unlock it first");
    // Copied before clearSession, which wipes the open secrets in place.
    SecretList kept = isOpen() ? *_credentials : SecretList{};
    // A new salt goes with each new passphrase; scrypt takes the raw bytes, while _salt keeps
    // their base64 text for the file.
    const std::string salt = crypto::randomBytes(kSaltLength);
    std::string key = crypto::scrypt(passphrase, salt);
    clearSession();
    _key = std::move(key);
    _salt = crypto::base64Encode(salt);
    _credentials = std::move(kept);
    return writeVault();
}

bool Vault::remember() {
    if (_localPath.empty()) return false;
    // The sealing yields nothing here, so there is nothing to write.
    return false;
}

void Vault::forget() {
    if (!fileExists(_localPath)) return;
    std::error_code ec;
    fs::remove(_localPath, ec);
}

bool Vault::isRemembered() const { return fileExists(_localPath); }

// An exception on the way, including the one unlock throws for a bad salt, ends as false, so get
// and status can try this without handling errors.
bool Vault::unlockRemembered() {
    if (isOpen()) return true;
    if (!isRemembered()) return false;
    try {
        std::string sealed = readTextFile(_localPath);
        auto passphrase = secure_store::unsealLocally(sealed);
        if (passphrase && !passphrase->empty()) {
            bool opened = unlock(*passphrase);
            wipe(*passphrase);
            return opened;
        }
    } catch (...) {
        // An unreadable remembered passphrase is no passphrase.
    }
    return false;
}

bool Vault::exists() const { return fileExists(_filePath); }

// Unlike isLocked, tries the remembered passphrase first; true means a file is there and that
// attempt did not open it.
bool Vault::sealedElsewhere() {
    if (exists() && !isOpen()) unlockRemembered();
    return exists() && !isOpen();
}

void Vault::setDirectory(const std::string& folder) {
    if (folder == _folder && !_filePath.empty()) return;
    _folder = folder;
    std::string file = (fs::path(folder) / ".credentials").string();
    _localPath = (fs::path(folder) / ".credentials.local").string();
    // Two spellings of a folder can give one file, as "board" and "board/" both make
    // "board/.credentials"; the session then stays open.
    if (file != _filePath) {
        _filePath = std::move(file);
        clearSession();
    }
}

void Vault::clearSession() {
    if (_key) wipe(*_key);
    _key.reset();
    _salt.clear();
    if (_credentials) {
        for (auto& entry : *_credentials) wipe(entry.second);
    }
    _credentials.reset();
}

std::optional<std::string> Vault::lentValue() const {
    static const std::string kToken = "cli.claude-code.token";
    if (auto it = _lent.find(kToken); it != _lent.end()) return it->second;
    if (auto it = _standing.find(kToken); it != _standing.end()) return it->second;
    return std::nullopt;
}

std::optional<Vault::VaultFile> Vault::readFile() const {
    if (!exists()) return std::nullopt;
    Json value;
    try {
        value = readJson(_filePath);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const Json* data = field(value, "data");
    const Json* iv = field(value, "iv");
    const Json* kdf = field(value, "kdf");
    const Json* salt = kdf ? field(*kdf, "salt") : nullptr;
    if (!data || !data->is_string() || !iv || !iv->is_string() || !kdf || !kdf->is_object() || !salt ||
        !salt->is_string()) {
        return std::nullopt;
    }
    VaultFile file;
    file.salt = salt->get<std::string>();
    file.iv = iv->get<std::string>();
    file.tag = textOr(value, "tag");
    file.data = data->get<std::string>();
    return file;
}

std::optional<SecretList> Vault::decrypt(const VaultFile& file, const std::string& key) {
    auto iv = crypto::base64Decode(file.iv);
    auto data = crypto::base64Decode(file.data);
    auto tag = crypto::base64Decode(file.tag);
    if (!iv || !data || !tag) return std::nullopt;
    // aesGcmOpen takes the ciphertext with its tag appended, though the file keeps them apart; a
    // wrong key or altered data fails the tag check here.
    auto plain = crypto::aesGcmOpen(key, *iv, *data + *tag);
    if (!plain) return std::nullopt;
    auto payload = tryParseJson(*plain);
    wipe(*plain);
    if (!payload) return std::nullopt;
    // A payload without a credentials object opens as an empty vault rather than failing.
    SecretList secrets;
    const Json* found = field(*payload, "credentials");
    if (found && found->is_object()) {
        for (const auto& [ref, value] : found->items()) {
            if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
                secrets.emplace_back(ref, value.get<std::string>());
            }
        }
    }
    return secrets;
}

bool Vault::writeVault() {
    if (_filePath.empty() || !_key || !isOpen()) return false;
    try {
        // GCM must not repeat a nonce under one key, and the key stays the same across writes, so
        // each write draws a new one.
        const std::string nonce = crypto::randomBytes(crypto::kGcmNonceLength);
        Json secrets = Json::object();
        for (const auto& [ref, value] : *_credentials) secrets[ref] = value;
        Json payload = Json::object();
        payload["credentials"] = std::move(secrets);
        std::string plain = dumpCompact(payload);
        std::string sealed = crypto::aesGcmSeal(*_key, nonce, plain);
        wipe(plain);
        // The tag is the end of the sealed bytes: with 50 bytes and a 16-byte tag, cut is 34,
        // leaving bytes 0 to 33 as data.
        const std::size_t cut = sealed.size() - crypto::kGcmTagLength;

        Json kdf = Json::object();
        kdf["name"] = "scrypt";
        kdf["salt"] = _salt;
        // These scrypt settings are recorded, but readFile takes only the salt, so editing them
        // here does not change how unlock derives the key; a keyLen of 32 bytes is the 256-bit AES
        // key.
        kdf["N"] = 32768;
        kdf["r"] = 8;
        kdf["p"] = 1;
        kdf["keyLen"] = 32;
        Json file = Json::object();
        file["version"] = 3;
        file["kdf"] = std::move(kdf);
        file["cipher"] = "aes-256-gcm";
        file["iv"] = crypto::base64Encode(nonce);
        file["tag"] = crypto::base64Encode(std::string_view(sealed).substr(cut));
        file["data"] = crypto::base64Encode(std::string_view(sealed).substr(0, cut));
        writeJson(_filePath, file);
        return true;
    } catch (const std::exception& e) {
        warn(std::string("could not write .credentials: ") + e.what());
        return false;
    }
}

// The store's: the runners, the chat and the browser's players reach the vault through the
// board's store, which they already find.

namespace credentials {

// pluginRef("files", "TOKEN") gives "mcp.files.TOKEN"; secrets are found by this exact text, so
// another format would no longer match those already stored.
std::string pluginRef(std::string_view pluginId, std::string_view variable) {
    return "mcp." + std::string(pluginId) + "." + std::string(variable);
}

std::string providerRef(std::string_view providerId) { return "provider." + std::string(providerId); }

}  // namespace credentials

}  // namespace velka
