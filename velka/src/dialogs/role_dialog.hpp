#pragma once
// The role dialog: adds a role or edits one (its name, category, description, brief and the two
// columns its work flows between). It makes no request: it closes with the role, and its opener
// puts it in the board's role list.

#include "model/roles.hpp"
#include "model/types.hpp"

#include <QFuture>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace velka::app {

// What the person has typed and chosen, untrimmed.
struct RoleForm {
    std::string name;
    std::string categoryId;
    std::string description;
    std::string brief;
    std::string start;
    std::string done;
};

// The role a form saves as, or the sentence of the first rule it breaks.
struct RoleCheck {
    std::optional<Role> role;
    std::string error;
};

// The name as an id part: lower case, runs of anything but a-z and 0-9 as one "-", no "-" at
// either end; "role" when nothing is left.
std::string roleSlug(std::string_view name);

// The save rules of the dialog in their order. A new role's id is its category, "-" and the
// slug of its name, made free among `roles` with "-2", "-3"…; an edited role keeps its id.
RoleCheck checkRole(const RoleForm& form, const std::optional<Role>& editing, bool chief, const std::vector<Role>& roles);

// The dialog over the board's categories and the columns in view; `chief` when the edited role
// is the chief of staff's. Nothing when it was closed without saving.
QFuture<std::optional<Role>> showRoleDialog(QWidget* context, std::vector<Category> categories, std::vector<Column> columns,
                                            std::optional<Role> role, bool chief, std::vector<Role> roles);

}  // namespace velka::app
