#pragma once
// Lenient readers of tasks and bots as the board hands them over, and the one hard rule
// about bots: exactly one chief of staff, first, with the reserved id, name and role.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "model/categories.hpp"
#include "model/recurrence.hpp"
#include "model/roles.hpp"
#include "model/types.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace velka {

// The board's categories and roles, which the readers take their defaults from: a task or bot
// without a category belongs to the first category, a bot without columns takes its role's.
struct BoardLists {
    // Work and Personal while the board has set none.
    std::vector<Category> categories = defaultCategories();
    // The built-in roles while the board has none.
    std::vector<Role> roles = builtInRoles();

    // The board's lists, an empty one taking its default.
    static BoardLists of(std::vector<Category> categories, std::vector<Role> roles);
    Category firstCategory() const;
    bool operator==(const BoardLists&) const = default;
};

// A task from a JSON object. A value of the wrong JSON type reads as missing, except
// that "secretNames" that is not a list of texts, "comments" that is not a list, or a
// comment with a wrong-typed field throw TypeError.
Task toTask(const BoardLists& lists, const Json& json, const Clock& clock = systemClock());
// A bot from a JSON object; never fails.
Bot toBot(const BoardLists& lists, const Json& json);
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
// the chief's are changed on every other bot (a role is the chief's unless the board's
// `roles` have one of that name).
std::vector<Bot> protectChief(const std::vector<Role>& roles, const std::vector<Bot>& bots);
// The chief of staff of a board that has none.
Bot chiefBot();

}  // namespace velka
