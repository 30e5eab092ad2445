#pragma once
// The pace ledger of work on the social site: every paced action, the site's slow-down
// warnings, the lockout that follows one and the earliest next reply, kept in one JSON file
// of the data folder and read afresh by every question asked before acting.

#include "base/clock.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velka::browser::pace {

struct PaceRules {
    double repliesPerHour = 15;
    double repliesPerDay = 100;
    std::pair<double, double> replyGapSeconds{60, 180};
    double actionsPerHour = 60;
    double lockoutHours = 24;
    double repeatLockoutHours = 72;
    double repeatWithinDays = 7;

    Json toJson() const;
    bool operator==(const PaceRules&) const = default;
};

enum class PaceAction { open, send, offer, update };
std::string_view jsonText(PaceAction kind);

struct PaceActionAt {
    std::int64_t at = 0;
    PaceAction kind = PaceAction::open;

    Json toJson() const;
    bool operator==(const PaceActionAt&) const = default;
};

struct Lockout {
    std::int64_t until = 0;
    std::string reason;
    std::int64_t at = 0;
    bool repeat = false;

    Json toJson() const;
    bool operator==(const Lockout&) const = default;
};

struct Verdict {
    bool ok = true;
    std::string why;
    std::int64_t until = 0;

    Json toJson() const;
    bool operator==(const Verdict&) const = default;
};
inline const Verdict kAllowed{};

// The file's content in memory.
struct Ledger {
    std::vector<PaceActionAt> actions;
    std::optional<Lockout> lockout;
    std::vector<std::int64_t> warnings;
    std::int64_t nextReplyAt = 0;

    Json toJson() const;
    // The reading rules of the file: a field of the wrong type empties the whole ledger.
    static Ledger fromJson(const Json& json);
    bool operator==(const Ledger&) const = default;
};

std::string paceFile(const std::string& dataFolder);
PaceRules rulesFrom(const std::optional<Json>& pace);
Verdict mayAct(const Clock& time, const std::string& file, std::optional<std::int64_t> now = std::nullopt, const PaceRules& rules = {});
Verdict mayReply(const Clock& time, const std::string& file, const PaceRules& rules);
// Records one action now. Throws FileError when the ledger cannot be written.
// Notes one action; a send draws the gap before the next reply from `random`.
void note(const Clock& time, const std::string& file, PaceAction kind, std::mt19937_64& random, const PaceRules& rules = {});
// The lockout in force afterwards. Throws FileError when the ledger cannot be written.
Lockout lockout(const Clock& time, const std::string& file, std::string_view reason, const PaceRules& rules = {});
std::int64_t room(const Clock& time, const std::string& file, const PaceRules& rules);
std::optional<Lockout> currentLockout(const Clock& time, const std::string& file);
// "3:07 PM" today, "Tue 9:30 AM" on another day, in the local zone.
std::string clock(const Clock& time, std::int64_t atMs);

Ledger _read(const std::string& file);
void _write(const std::string& file, Ledger ledger, std::int64_t now);


}  // namespace velka::browser::pace
