#pragma once
// Roles: what kind of worker a bot is, a board's roles (the nine built-in roles while it has
// none), the lookups made on them, and first names for new bots. The lists are values: each
// board hands its own to the rules that need them.

#include "base/json.hpp"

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

// The board's roles as the board keeps them; the built-in roles when it has none.
std::vector<Role> rolesOrBuiltIn(std::vector<Role> roles);
// For "all" every role; otherwise the roles of that category or of "all", in list order.
std::vector<Role> rolesIn(const std::vector<Role>& roles, std::string_view categoryId);
// rolesIn less the chief of staff's role.
std::vector<Role> openRolesIn(const std::vector<Role>& roles, std::string_view categoryId);
// The first role whose name is exactly the text.
std::optional<Role> roleByName(const std::vector<Role>& roles, std::string_view name);
// The role of that name among the category's roles, else any role of that name.
std::optional<Role> roleFor(const std::vector<Role>& roles, std::string_view roleName, std::string_view categoryId);
// The first role that is not the chief of staff's; else the first role. No roles count as the
// built-in ones.
Role defaultRole(const std::vector<Role>& roles);
// Whether a bot id is the chief of staff's reserved id (case counts).
bool isReserved(std::string_view botId);
// A first name for a new bot of the role (one of `roles`) that none of the existing bots has.
std::string defaultBotName(const std::vector<Role>& roles, std::string_view roleId,
                           const std::vector<std::string>& existingNames);

}  // namespace velka
