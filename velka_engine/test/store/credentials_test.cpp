/*
 * Runs Vault against temporary folders and checks what lands in .credentials, which calls are
 * refused and which value a lookup answers. The file format is cross-checked by a Python script,
 * run as a child process, that seals and opens the same files. Other tests compare the file before
 * and after a call, or open a second Vault on the same folder, so that the result comes from disk
 * and not from memory. Loans are tested apart from stored secrets, since they need neither a
 * folder nor a passphrase. Log output is caught by swapping the process-wide sinks for the length
 * of a test.
 */
#include "store/credentials.hpp"

#include "child_process.hpp"
#include "store/json_files.hpp"
#include "base/log.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <random>

#include <filesystem>

namespace velka {
namespace credentials_test {

namespace fs = std::filesystem;
using testing::TempFolder;

// Written as UTF-8 bytes with two-, three-byte and plain characters, so the vault and the Python
// reader must turn the same bytes into a key.
const std::string kPassphrase = "p\xC3\xA4ssw\xC3\xB6rd \xE2\x9C\x93";  // "pässwörd ✓"

// Every line the vault logs or warns while a test runs.
class CapturedLines {
public:
    // Each setter returns the sink it replaces, which is kept for the destructor. The lambdas hold
    // this, so the object must stay where it was built. The lines are declared before the old
    // sinks and therefore exist before the first sink can write to them.
    CapturedLines()
        : _oldLog(setLogSink([this](std::string_view l) { lines.emplace_back(l); })),
          _oldWarn(setWarnSink([this](std::string_view l) { lines.emplace_back(l); })) {}
    ~CapturedLines() {
        // Both sinks go back before the lines are destroyed; a later log call would otherwise
        // write into a dead vector.
        setLogSink(_oldLog);
        setWarnSink(_oldWarn);
    }
    std::vector<std::string> lines;

private:
    LineSink _oldLog;
    LineSink _oldWarn;
};

// The script comes first, then the mode and its operands. The UTF-8 locale matters because
// passphrases and payloads travel as command-line arguments with non-ASCII characters.
testing::ChildResult peer(const std::vector<std::string>& arguments) {
    std::vector<std::string> args{(fs::path(VELKA_TEST_DIR) / "vault_peer.py").string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return testing::runChild("/usr/bin/python3", args, {{"LANG", "C.UTF-8"}});
}

// The decrypted payload of a vault file, as the independent reader sees it.
std::string peerOpens(const std::string& file, const std::string& passphrase) {
    // A failed run is recorded but does not stop here, so the caller still compares whatever was
    // printed.
    auto r = peer({"open", file, passphrase});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// ASSERT_EQ needs a function returning void. On failure it leaves this helper only, and the
// calling test goes on.
void peerSeals(const std::string& file, const std::string& passphrase, const std::string& payload) {
    auto r = peer({"seal", file, passphrase, payload});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST(VaultFile, AnIndependentReaderOpensWhatTheVaultWrites) {
    TempFolder dir;
    Vault v;
    v.setDirectory(dir.str());
    ASSERT_TRUE(v.setPassphrase(kPassphrase));
    ASSERT_TRUE(v.setMany({{"task.t1.API_KEY", "s3cr\"et \xC3\xBC"}, {"mcp.p.TOKEN", "tok"}}));
    // The exact text pins three things: entries keep the order they were given (sorted, mcp would
    // precede task), the quote is escaped, and the ü stays raw UTF-8.
    EXPECT_EQ(peerOpens(dir / ".credentials", kPassphrase),
              "{\"credentials\":{\"task.t1.API_KEY\":\"s3cr\\\"et \xC3\xBC\",\"mcp.p.TOKEN\":\"tok\"}}");

    const Json file = readJson(dir / ".credentials");
    // The names are gathered into a list because their order in the file is checked too, not just
    // their presence.
    std::vector<std::string> keys;
    for (const auto& [k, _] : file.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "kdf", "cipher", "iv", "tag", "data"}));
    std::vector<std::string> kdfKeys;
    for (const auto& [k, _] : file["kdf"].items()) kdfKeys.push_back(k);
    EXPECT_EQ(kdfKeys, (std::vector<std::string>{"name", "salt", "N", "r", "p", "keyLen"}));
    EXPECT_EQ(file["version"], 3);
    EXPECT_EQ(file["kdf"]["N"], 32768);
    // Base64 turns each started group of 3 bytes into 4 characters: 16 bytes make 6 groups and 24
    // characters, 12 bytes make 4 groups and 16.
    EXPECT_EQ(file["kdf"]["salt"].get<std::string>().size(), 24u);  // 16 bytes
    EXPECT_EQ(file["iv"].get<std::string>().size(), 16u);           // 12 bytes
    EXPECT_EQ(file["tag"].get<std::string>().size(), 24u);          // 16 bytes
    EXPECT_EQ(testing::readFile(dir / ".credentials").back(), '\n');
}

TEST(VaultFile, TheVaultOpensWhatAnIndependentWriterSealed) {
    TempFolder dir;
    // Of the four entries only two count as secrets: the empty text and the number are passed over
    // when the payload is read.
    peerSeals(dir / ".credentials", kPassphrase,
              R"({"credentials":{"provider.openai":"sk-1","empty":"","num":5,"b.c":"x"}})");
    Vault v;
    v.setDirectory(dir.str());
    EXPECT_EQ(v.status(), (VaultStatus{.exists = true, .locked = true, .entries = 0}));
    // A wrong passphrase is an ordinary false, not an exception, and leaves the vault as locked as
    // it was.
    EXPECT_FALSE(v.unlock("wrong"));
    EXPECT_EQ(v.status(), (VaultStatus{.exists = true, .locked = true, .entries = 0}));
    EXPECT_FALSE(v.get("provider.openai"));
    ASSERT_TRUE(v.unlock(kPassphrase));
    // The payload's own order is kept; sorted, b.c would come first.
    EXPECT_EQ(v.refs(), (std::vector<std::string>{"provider.openai", "b.c"}));
    EXPECT_EQ(v.get("provider.openai"), "sk-1");
    EXPECT_FALSE(v.has("num"));
    EXPECT_EQ(v.status(), (VaultStatus{.exists = true, .locked = false, .entries = 2}));

    // The next write keeps the order, drops what was not a text, appends the new one.
    ASSERT_TRUE(v.set("new", "v"));
    EXPECT_EQ(peerOpens(dir / ".credentials", kPassphrase),
              R"({"credentials":{"provider.openai":"sk-1","b.c":"x","new":"v"}})");
    // Setting an empty text removes the entry, while setting an existing one changes it in place,
    // so b.c stays ahead of new.
    ASSERT_TRUE(v.set("provider.openai", ""));
    ASSERT_TRUE(v.set("b.c", "y"));
    EXPECT_EQ(peerOpens(dir / ".credentials", kPassphrase), R"({"credentials":{"b.c":"y","new":"v"}})");
}

TEST(VaultFile, APayloadWithoutSecretsOpensAnEmptyVault) {
    // Both payloads decrypt properly but hold no object of credentials: one is an array, the other
    // has a text in that place. The passphrase was right, so unlock succeeds with zero entries.
    for (const char* payload : {"[1,2]", R"({"credentials":"x"})"}) {
        TempFolder dir;
        peerSeals(dir / ".credentials", "pw", payload);
        Vault v;
        v.setDirectory(dir.str());
        ASSERT_TRUE(v.unlock("pw")) << payload;
        EXPECT_TRUE(v.refs().empty());
        EXPECT_EQ(v.status(), (VaultStatus{.exists = true, .locked = false, .entries = 0}));
    }
}

TEST(VaultFile, EveryWriteDrawsAFreshNonceUnderTheSameSalt) {
    TempFolder dir;
    Vault v;
    v.setDirectory(dir.str());
    ASSERT_TRUE(v.setPassphrase("pw"));
    ASSERT_TRUE(v.set("a", "same"));
    const Json first = readJson(dir / ".credentials");
    // Storing an unchanged value still rewrites the file. Passphrase and salt stay the same and so
    // does the key, which is why the nonce has to differ on each write.
    ASSERT_TRUE(v.set("a", "same"));
    const Json second = readJson(dir / ".credentials");
    EXPECT_EQ(first["kdf"], second["kdf"]);
    EXPECT_NE(first["iv"], second["iv"]);
    EXPECT_NE(first["tag"], second["tag"]);
    EXPECT_NE(first["data"], second["data"]);
}

TEST(VaultPassphrase, ANewPassphraseKeepsTheSecretsUnderANewSalt) {
    TempFolder dir;
    Vault v;
    v.setDirectory(dir.str());
    // An empty passphrase is turned down before anything touches the folder.
    EXPECT_FALSE(v.setPassphrase(""));
    EXPECT_FALSE(fs::exists(dir / ".credentials"));
    ASSERT_TRUE(v.setPassphrase("old"));
    ASSERT_TRUE(v.set("a", "1"));
    const Json before = readJson(dir / ".credentials");
    // The vault is still open here, so it can seal its secrets again under the new passphrase.
    ASSERT_TRUE(v.setPassphrase("new"));
    EXPECT_NE(readJson(dir / ".credentials")["kdf"]["salt"], before["kdf"]["salt"]);

    Vault again;
    again.setDirectory(dir.str());
    EXPECT_FALSE(again.unlock("old"));
    ASSERT_TRUE(again.unlock("new"));
    EXPECT_EQ(again.get("a"), "1");
}

TEST(VaultPassphrase, ALockedOrUnreadableVaultIsNeverWrittenOver) {
    TempFolder dir;
    {
        // The inner scope ends this vault, so the next one meets the file without knowing its
        // passphrase.
        Vault v;
        v.setDirectory(dir.str());
        ASSERT_TRUE(v.setPassphrase("pw"));
        ASSERT_TRUE(v.set("a", "1"));
    }
    const std::string sealed = testing::readFile(dir / ".credentials");
    Vault v;
    v.setDirectory(dir.str());
    // Caught by hand rather than with EXPECT_THROW, because the message is checked as well.
    try {
        v.setPassphrase("other");
        FAIL() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the vault already has a passphrase; unlock it first");
    }
    EXPECT_EQ(testing::readFile(dir / ".credentials"), sealed);

    // A file that cannot be parsed still counts as an existing vault: the call throws and the
    // bytes stay.
    testing::writeFile(dir / ".credentials", "not json");
    EXPECT_THROW(v.setPassphrase("other"), std::runtime_error);
    EXPECT_EQ(testing::readFile(dir / ".credentials"), "not json");
}

TEST(VaultLocked, AnAbsentVaultStoresNothingAndSaysSo) {
    TempFolder dir;
    Vault v;
    v.setDirectory(dir.str());
    CapturedLines lines;
    // With no file, locked is false although the vault is not open. Callers cannot read "not
    // locked" as "ready to store".
    EXPECT_EQ(v.status(), VaultStatus{});
    EXPECT_EQ(v.status().toJson().dump(),
              R"({"exists":false,"locked":false,"remembered":false,"canRemember":false,"entries":0})");
    // Three calls leave a single warning between them: an empty batch succeeds because there is
    // nothing to store, while an empty reference and a real one are both refused.
    EXPECT_TRUE(v.setMany({}));
    EXPECT_FALSE(v.set("", "x"));
    EXPECT_FALSE(v.set("a", "x"));
    EXPECT_FALSE(fs::exists(dir / ".credentials"));
    EXPECT_EQ(lines.lines, std::vector<std::string>{"the credential vault is locked; nothing was saved"});
}

TEST(VaultLocked, AnUnreadableFileStaysLockedAndInPlace) {
    // In turn: no JSON at all, no kdf, data that is a number, and a kdf that is a text. Each makes
    // unlock answer false instead of throwing.
    const char* files[] = {
        "not json",
        R"({"iv":"AAAA","data":"AAAA"})",
        R"({"kdf":{"salt":"AAAA"},"iv":"AAAA","data":5})",
        R"({"kdf":"x","iv":"AAAA","data":"AAAA"})",
    };
    for (const char* text : files) {
        TempFolder dir;
        testing::writeFile(dir / ".credentials", text);
        Vault v;
        v.setDirectory(dir.str());
        EXPECT_FALSE(v.unlock("pw")) << text;
        EXPECT_EQ(v.status(), (VaultStatus{.exists = true, .locked = true, .entries = 0})) << text;
        EXPECT_EQ(testing::readFile(dir / ".credentials"), text);
    }
    // A salt that is not Base64 is a different case: unlock throws rather than answering false.
    TempFolder dir;
    testing::writeFile(dir / ".credentials", R"({"kdf":{"salt":"not base64!"},"iv":"AAAA","data":"AAAA"})");
    Vault v;
    v.setDirectory(dir.str());
    EXPECT_THROW(v.unlock("pw"), std::runtime_error);
}

TEST(VaultLocked, AChangedCipherTextFailsItsCheckAndChangesNothing) {
    TempFolder dir;
    Vault writer;
    writer.setDirectory(dir.str());
    ASSERT_TRUE(writer.setPassphrase("pw"));
    ASSERT_TRUE(writer.set("a", "secret"));
    Json file = readJson(dir / ".credentials");
    std::string data = file["data"];
    // Swaps one valid Base64 character for another, so the data still decodes and the right
    // passphrase is used; only the tag check is left to notice the change.
    data[0] = data[0] == 'A' ? 'B' : 'A';
    file["data"] = data;
    writeJson(dir / ".credentials", file);
    Vault v;
    v.setDirectory(dir.str());
    EXPECT_FALSE(v.unlock("pw"));
    EXPECT_TRUE(v.isLocked());
}

TEST(VaultLending, LentSecretsComeFirstAndGoWhenGivenBack) {
    TempFolder dir;
    Vault v;
    v.setDirectory(dir.str());
    // Lending works before any passphrase is set. A loan under the empty reference is never
    // answered.
    v.lend({{"a", "lent"}, {"", "nothing"}});
    EXPECT_EQ(v.get("a"), "lent");
    EXPECT_FALSE(v.get(""));
    ASSERT_TRUE(v.setPassphrase("pw"));
    ASSERT_TRUE(v.setMany({{"a", "own"}, {"b", "own b"}}));
    EXPECT_EQ(v.get("a"), "lent");
    // Now a has three values at once. Lookup asks the plain loan first, then the standing one,
    // then the stored secret, so taking the layers away gives lent, standing, own.
    v.lendStanding({{"a", "standing"}, {"b", "standing b"}});
    EXPECT_EQ(v.get("a"), "lent");
    EXPECT_EQ(v.get("b"), "standing b");
    v.giveBack();
    EXPECT_EQ(v.get("a"), "standing");
    v.endStanding();
    EXPECT_EQ(v.get("a"), "own");

    // Another folder closes the vault; the loans stay.
    v.lend({{"a", "lent again"}});
    // Setting the folder it already has leaves the vault open; only a different one closes it and
    // drops the stored secrets, b among them.
    v.setDirectory(dir.str());
    EXPECT_TRUE(v.isOpen());
    TempFolder other;
    v.setDirectory(other.str());
    EXPECT_FALSE(v.isOpen());
    EXPECT_EQ(v.get("a"), "lent again");
    EXPECT_FALSE(v.get("b"));
}

TEST(VaultLending, EachWatchKeepsItsOwnStandingLoan) {
    Vault v;
    v.lendStanding("watch a", {{"shared", "from a"}, {"a only", "a"}});
    v.lendStanding("watch b", {{"shared", "from b"}, {"b only", "b"}});
    EXPECT_EQ(v.get("shared"), "from b");
    EXPECT_EQ(v.get("a only"), "a");

    // A watch borrowing again replaces only its own loan.
    v.lendStanding("watch a", {{"a again", "a2"}});
    EXPECT_FALSE(v.get("a only"));
    EXPECT_EQ(v.get("a again"), "a2");
    EXPECT_EQ(v.get("b only"), "b");

    // A watch that ends takes its loan with it and leaves the other's alone.
    v.endStanding("watch b");
    EXPECT_FALSE(v.get("b only"));
    // Gone altogether, since the second loan of watch a replaced its first one whole and no longer
    // holds this reference.
    EXPECT_FALSE(v.get("shared"));
    EXPECT_EQ(v.get("a again"), "a2");
    v.endStanding("no such watch");
    EXPECT_EQ(v.get("a again"), "a2");

    // The one process-wide set replaces every keyed loan.
    v.lendStanding({{"whole", "w"}});
    EXPECT_FALSE(v.get("a again"));
    EXPECT_EQ(v.get("whole"), "w");
    v.endStanding();
    EXPECT_FALSE(v.get("whole"));
}

TEST(VaultLending, KeyedStandingLoansAnswerAsTheirLatestLoansInOrderSay) {
    // A fixed seed and count: loans and ends of three watches over four references, each
    // answer checked against the loans kept in order, the later winning.
    std::mt19937 random(62);
    const std::vector<std::string> keys = {"watch 1", "watch 2", "watch 3"};
    const std::vector<std::string> refs = {"a", "b", "c", "cli.claude-code.token"};
    Vault v;
    // Loans in the order they were made, with at most one per watch.
    std::vector<std::pair<std::string, SecretMap>> model;
    for (int round = 0; round < 400; ++round) {
        const std::string key = keys[random() % keys.size()];
        // The old loan goes in both branches, so a watch that borrows again moves to the back. If
        // watch 1, watch 2 and again watch 1 lend a, the answer is watch 1's newest value.
        std::erase_if(model, [&](const auto& loan) { return loan.first == key; });
        if (random() % 3 == 0) {
            v.endStanding(key);
        } else {
            // Each reference is included about half the time, so a loan may be empty. The value
            // names the watch and the round, which exposes an answer left over from an earlier
            // loan.
            SecretMap secrets;
            for (const auto& ref : refs)
                if (random() % 2) secrets[ref] = key + " " + std::to_string(round);
            v.lendStanding(key, secrets);
            model.emplace_back(key, secrets);
        }
        for (const auto& ref : refs) {
            std::optional<std::string> expected;
            // Runs through without stopping, so the last loan holding the reference decides.
            for (const auto& [owner, loan] : model)
                if (auto found = loan.find(ref); found != loan.end()) expected = found->second;
            ASSERT_EQ(v.get(ref), expected) << "round " << round << ", " << ref;
        }
        // lentValue must agree with the same search for this one reference.
        std::optional<std::string> token;
        for (const auto& [owner, loan] : model)
            if (auto found = loan.find("cli.claude-code.token"); found != loan.end()) token = found->second;
        ASSERT_EQ(v.lentValue(), token) << "round " << round;
    }
}

TEST(VaultLending, TheSignInTokenComesFromTheLoansOnly) {
    Vault v;
    EXPECT_FALSE(v.lentValue());
    v.lendStanding({{"cli.claude-code.token", "standing"}});
    EXPECT_EQ(v.lentValue(), "standing");
    v.lend({{"cli.claude-code.token", "run"}});
    EXPECT_EQ(v.lentValue(), "run");
    // A new plain loan replaces the previous one whole, so the token in it is gone and the
    // standing one shows again.
    v.lend({{"other", "x"}});
    EXPECT_EQ(v.lentValue(), "standing");
    v.endStanding();
    EXPECT_FALSE(v.lentValue());
    EXPECT_EQ(credentials::pluginRef("gh", "GITHUB_TOKEN"), "mcp.gh.GITHUB_TOKEN");
    EXPECT_EQ(credentials::providerRef("openai"), "provider.openai");
}

TEST(VaultRemembering, NothingIsRememberedAndALeftoverFileNeverOpensTheVault) {
    TempFolder dir;
    Vault v;
    v.setDirectory(dir.str());
    ASSERT_TRUE(v.setPassphrase("pw"));
    // remember answers false even on an open vault, and leaves no file behind.
    EXPECT_FALSE(v.remember());
    EXPECT_FALSE(fs::exists(dir / ".credentials.local"));

    testing::writeFile(dir / ".credentials.local", "sealed elsewhere");
    // Drops the open state. The leftover file is then reported as remembered, yet the vault stays
    // locked until the passphrase is given.
    v.clearSession();
    EXPECT_EQ(v.status(), (VaultStatus{.exists = true, .locked = true, .remembered = true, .entries = 0}));
    EXPECT_TRUE(v.sealedElsewhere());
    ASSERT_TRUE(v.unlock("pw"));
    EXPECT_FALSE(v.sealedElsewhere());
    // Deletes the leftover file; locking again afterwards shows that remembered went with it.
    v.forget();
    v.clearSession();
    EXPECT_FALSE(fs::exists(dir / ".credentials.local"));
    EXPECT_EQ(v.status(), (VaultStatus{.exists = true, .locked = true, .entries = 0}));
}

TEST(VaultLogging, NoPassphraseOrSecretReachesALine) {
    TempFolder dir;
    // Installed before the vault exists and read after it is gone, so lines from its whole life
    // are counted.
    CapturedLines lines;
    const std::string secret = "sk-very-secret-value";
    {
        Vault v;
        v.setDirectory(dir.str());
        v.set("a", secret);  // locked: warns
        ASSERT_TRUE(v.setPassphrase(kPassphrase));
        ASSERT_TRUE(v.set("a", secret));
        // A write that fails: the file's place is taken by a folder.
        fs::remove(dir / ".credentials");
        testing::writeFile(dir / ".credentials/x", "");
        EXPECT_FALSE(v.set("b", secret + "2"));
        EXPECT_EQ(v.get("b"), secret + "2");  // kept in memory
    }
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_EQ(lines.lines[0], "the credential vault is locked; nothing was saved");
    // rfind from position 0 is a prefix test; the text after the colon is left open.
    EXPECT_EQ(lines.lines[1].rfind("could not write .credentials: ", 0), 0u) << lines.lines[1];
    for (const auto& line : lines.lines) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find(kPassphrase), std::string::npos) << line;
    }
}

}  // namespace credentials_test
}  // namespace velka
