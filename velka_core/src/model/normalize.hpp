#pragma once
// Lenient readers of tasks and bots as the board hands them over, and the one hard rule
// about bots: exactly one chief of staff, first, with the reserved id, name and role.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "model/recurrence.hpp"
#include "model/types.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace velka {

// A task from a JSON object. A value of the wrong JSON type reads as missing, except
// that "secretNames" that is not a list of texts, "comments" that is not a list, or a
// comment with a wrong-typed field throw TypeError.
Task toTask(const Json& json, const Clock& clock = systemClock());
// A bot from a JSON object; never fails.
Bot toBot(const Json& json);
// A recurrence from any JSON value; never fails.
Recurrence toRecurrence(const Json& value, const Clock& clock = systemClock());
// A dependency from any JSON value; never fails.
Dependency toDependency(const Json& value);
namespace detail {
// The whole-number reading of a recurrence's own numbers: integers as they are, finite
// fractions to the nearest (halves away from zero); anything else none.
std::optional<std::int64_t> _asInt(const Json& value);
}  // namespace detail

// The bots with exactly one chief of staff, first; names and roles that would pass for
// the chief's are changed on every other bot.
std::vector<Bot> protectChief(const std::vector<Bot>& bots);
// The chief of staff of a board that has none.
Bot chiefBot();

}  // namespace velka
