#pragma once
// Roles: what kind of worker a bot is, the process-wide list of current roles with the
// nine built-in roles as its default, the lookups made on it, and first names for new bots.

#include "base/json.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

struct Role {
    std::string id;
    std::string name;         // a bot's `role` field holds this name
    std::string categoryId;   // "all" for every category
    std::string description;
    std::string brief;        // standing instructions for every bot of the role
    std::string start = "todo";
    std::string done = "done";

    // Missing or null keys take the defaults; another JSON type throws TypeError.
    static Role fromJson(const Json& json);
    Json toJson() const;
    Role copyWith(std::optional<std::string> id = std::nullopt,
                  std::optional<std::string> categoryId = std::nullopt) const;
    bool operator==(const Role&) const = default;
};

// A role as the store and its requests hand it over: the same fields and JSON as Role.
struct StoredRole {
    std::string id;
    std::string name;
    std::string categoryId;
    std::string description;
    std::string brief;
    std::string start = "todo";
    std::string done = "done";

    static StoredRole from(const Role& role);
    Role toRole() const;
    Json toJson() const;
    bool operator==(const StoredRole&) const = default;
};

// The reserved id of the chief of staff's role and of the chief itself, the chief's name
// and the name of its role.
inline constexpr std::string_view kChiefRoleId = "chief-of-staff";
inline constexpr std::string_view kChiefId = "velka";
inline constexpr std::string_view kChiefName = "Velka";
inline constexpr std::string_view kChiefRoleName = "Chief of Staff";

// The nine built-in roles, in their fixed order.
const std::vector<Role>& builtInRoles();

// The current roles as one immutable list: a caller keeps reading the list it was given
// while another thread replaces the current one.
using RoleList = std::shared_ptr<const std::vector<Role>>;

// A non-empty list becomes the current roles (a copy, in its order); an empty list brings
// back the built-in roles. Safe from any thread.
void setRoles(std::vector<Role> roles);
// Back to the built-in roles (as at process start).
void resetRoles();
RoleList allRoles();
// For "all" every role; otherwise the roles of that category or of "all", in list order.
std::vector<Role> rolesIn(std::string_view categoryId);
// rolesIn less the chief of staff's role.
std::vector<Role> openRolesIn(std::string_view categoryId);
// The first role whose name is exactly the text.
std::optional<Role> roleByName(std::string_view name);
// The role of that name among the category's roles, else any role of that name.
std::optional<Role> roleFor(std::string_view roleName, std::string_view categoryId);
// The first role that is not the chief of staff's; else the first role.
Role defaultRole();
// Whether a bot id is the chief of staff's reserved id (case counts).
bool isReserved(std::string_view botId);
// A first name for a new bot of the role that none of the existing bots has.
std::string defaultBotName(std::string_view roleId, const std::vector<std::string>& existingNames);

}  // namespace velka
