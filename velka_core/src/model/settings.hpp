#pragma once
// A board setting changed by a sentence in the chat: the person, a role, a bot, a column of
// the board or a skill. `applySetting` is a pure function over a snapshot of the board; it
// answers every request with one sentence for the person and, when accepted, the new state
// of the one kind of setting it touched. It never throws for a bad request.
//
// Also here: the zoom and sidebar limits of the desktop application's view settings.

#include "model/bots.hpp"
#include "base/clock.hpp"
#include "model/roles.hpp"
#include "model/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velka {

enum class Area { me, role, bot, column, skill };
enum class Operation { add, update, delete_ };

std::string_view nameOf(Area area);
std::string_view nameOf(Operation operation);
// The value whose name equals the text exactly (case counts), else none.
std::optional<Area> tryParseArea(std::string_view text);
std::optional<Operation> tryParseOperation(std::string_view text);

// Field name to new value, in the order the model wrote them.
using SettingFields = std::vector<std::pair<std::string, std::string>>;

struct SettingRequest {
    Area area = Area::me;
    Operation operation = Operation::update;
    // The thing to change, by the name it is listed under; empty when adding and for me.
    std::string name;
    SettingFields fields;
    bool operator==(const SettingRequest&) const = default;
};

// The person, as far as a settings sentence needs them.
struct Me {
    std::string avatar;
    bool operator==(const Me&) const = default;
};

// The board as a settings sentence sees it. `columns` are the columns of the one board the
// conversation is about, in board order.
struct BoardNow {
    Me me;
    std::vector<Role> roles;
    std::vector<Bot> bots;
    std::vector<Column> columns;
    std::vector<Category> categories;
    std::vector<Skill> skills;
};

struct MeChange {
    std::string name;
    std::string avatar;  // carried over from the snapshot
    bool operator==(const MeChange&) const = default;
};
struct RolesChange {
    std::vector<Role> roles;
    bool operator==(const RolesChange&) const = default;
};
struct BotsChange {
    std::vector<Bot> bots;
    bool operator==(const BotsChange&) const = default;
};
struct ColumnsChange {
    std::vector<Column> columns;
    bool operator==(const ColumnsChange&) const = default;
};
struct SkillsChange {
    std::vector<Skill> skills;
    bool operator==(const SkillsChange&) const = default;
};
// The complete new list (or the person's new name) of the one kind of setting changed.
using Change = std::variant<MeChange, RolesChange, BotsChange, ColumnsChange, SkillsChange>;

struct SettingOutcome {
    std::string message;           // always one sentence for the person
    std::optional<Change> change;  // absent when the request is refused
    bool operator==(const SettingOutcome&) const = default;
};

// `clock` gives the time that new column ids are made from.
SettingOutcome applySetting(const BoardNow& board, const SettingRequest& request,
                            const Clock& clock = systemClock());

// The finding rule over names and ids, as the chat's own bot and role actions use it.
std::optional<Role> findNamedRole(const std::vector<Role>& roles, std::string_view text);
std::optional<Bot> findNamedBot(const std::vector<Bot>& bots, std::string_view text);

// The panels of the application's window that have a zoom of their own.
enum class ZoomPanel { bots, board, chat };
std::string_view nameOf(ZoomPanel panel);
// The label shown beside the panel's zoom slider.
std::string_view labelOf(ZoomPanel panel);

// A zoom factor limited to 0.75..1.5; 1.0 for a factor that is not a finite number.
double clampZoom(double factor);
// A sidebar width limited to 0..(available - 9), to the nearest whole number.
double clampSidebar(double width, double available);

}  // namespace velka
