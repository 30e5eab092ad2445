#pragma once
// The rows of each settings section built from what the board answered and the state holds:
// plain functions over values, so each section's texts are one rule in one place.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "flows/settings_flows.hpp"
#include "formats/script_listings.hpp"
#include "model/bots.hpp"
#include "model/roles.hpp"
#include "model/types.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::app {

// The name a column is shown by ("Archived" for the archive).
using ColumnNamer = std::function<std::string(const std::string& columnId)>;

// Roles of "all" first, then by their category's place; a role of a category that is gone
// before them all.
std::vector<UpdateItem> roleRows(const std::vector<Role>& roles, const std::vector<Bot>& bots,
                                 const std::vector<Category>& categories, const ColumnNamer& columnName);
std::vector<UpdateItem> botRows(const std::vector<Bot>& bots);
// Every category's board, keyed "category/column", with the tasks standing in each column.
std::vector<UpdateItem> boardRows(const std::vector<Column>& allColumns, const std::vector<Category>& categories,
                                  const std::vector<Task>& tasks);
std::vector<UpdateItem> taskRows(const std::vector<Task>& tasks, const std::vector<Bot>& bots, const ColumnNamer& columnName);
std::vector<UpdateItem> skillRows(const std::vector<Skill>& skills);
// A plug-in with its "templates:settings" answer (none when it has none or the request failed).
UpdateItem pluginRow(const Plugin& plugin, const std::optional<Json>& settings, const std::vector<TemplateDefinition>& templates);
std::vector<UpdateItem> workflowRows(const std::vector<WorkflowRow>& workflows);
// From the answer of "scripts:list".
std::vector<UpdateItem> scriptRows(const Json& answer, const Clock& clock);
// From the answer of "scripts:secrets".
std::vector<UpdateItem> secretRows(const Json& answer);
std::vector<UpdateItem> recordingRows(const std::vector<Json>& recordings);
// This app's account: none for no board, else the board's address and the link's state name.
UpdateItem accountRow(const std::optional<std::string>& boardAddress, std::string_view linkState);
std::vector<UpdateItem> machineRows(const std::vector<Json>& machines);

// The local date of an ISO time as month/day/year unpadded ("5/3/2025"); "some time ago"
// for none or a text that is no time.
std::string dateOf(const std::optional<std::string>& isoTime);

}  // namespace velka::app
