#pragma once
// Copying a sign-in from the person's own Chrome: the cookies of chosen sites are copied
// from one of the person's profiles into the controlled Chrome's profile, still encrypted
// as they were, with what that Chrome needs to decrypt them. The controlled Chrome is quit
// first so its cookie database is free; it starts again at the next connect.

#include "base/json.hpp"
#include "formats/recording_format.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser {

class ControlledChrome;

struct SeedRequest {
    std::optional<std::string> profile;               // none or empty: "Default"
    std::optional<std::vector<std::string>> domains;  // none or empty: every cookie
};

struct SeedResult {
    bool ok = false;
    std::int64_t copied = 0;
    std::vector<std::string> hosts;
    std::optional<std::string> error;

    Json toJson() const;
    bool operator==(const SeedResult&) const = default;
};

struct PersonalProfile {
    std::string id;
    std::string name;
    std::int64_t cookieBytes = 0;

    Json toJson() const;
    bool operator==(const PersonalProfile&) const = default;
};

// The hosts of a recording: lower case, "www." dropped, no repeats, in order of appearance.
std::vector<std::string> hostsFor(const std::optional<std::string>& startUrl, const std::vector<Step>& steps);
// The person's profiles that have cookies, largest cookie database first.
std::vector<PersonalProfile> personalProfiles();
std::string personalProfileDirectory();
// The SQL condition on "host_key" that accepts the hosts and their subdomains.
std::string _hostMatch(const std::vector<std::string>& hosts);
// A text as an SQL string literal.
std::string _sql(std::string_view text);
std::optional<std::string> _cookieDatabase(const std::string& userDataFolder, const std::string& profile);
std::string _boardCookieDatabase();

// One attempt at copying a file Chrome may hold.
using CopyAttempt = std::function<void(const std::string& from, const std::string& to)>;

// The engine's copier of sign-ins: it probes once which SQLite tool this machine has and
// remembers the answer. Made by the engine's browser parts; the player's runs and the
// recording operations share it, and it outlives every copy it makes.
class Seeder {
public:
    // `chrome` is quit before a copy, so its files are whole. `copyAttempt` replaces each
    // attempt of `takeCopy` (a test's); none: the file is copied.
    explicit Seeder(ControlledChrome& chrome, CopyAttempt copyAttempt = nullptr)
        : _chrome(chrome), _copyAttempt(std::move(copyAttempt)) {}
    Seeder(const Seeder&) = delete;
    Seeder& operator=(const Seeder&) = delete;

    // The copy a run makes before it starts; none when there was nothing to copy or the copy
    // raised a failure (which is logged as a warning).
    boost::asio::awaitable<std::optional<SeedResult>> seedForRun(std::optional<std::string> startUrl, std::vector<Step> steps);
    // Copies the cookies. Failures come back in the result; raises only when the working
    // folder cannot be made or a file test fails before the copy starts.
    boost::asio::awaitable<SeedResult> seedCookies(SeedRequest request);
    // The sqlite3 command or python3 with its sqlite3 module is here (each probed once).
    boost::asio::awaitable<bool> sqliteAvailable();

    // Runs SQL on a database file; the output trimmed. Throws std::runtime_error with the
    // tool's error text when it fails.
    boost::asio::awaitable<std::string> query(std::string database, std::string sql);
    // Copies a file Chrome may hold: up to 6 attempts, 120 ms apart; raises the last failure.
    boost::asio::awaitable<void> takeCopy(std::string from, std::string to);

private:
    boost::asio::awaitable<bool> sqlite3Here();
    boost::asio::awaitable<bool> python3Here();

    ControlledChrome& _chrome;
    std::optional<bool> _sqlite3;
    std::optional<bool> _python3;
    CopyAttempt _copyAttempt;
};

}  // namespace velka::browser
