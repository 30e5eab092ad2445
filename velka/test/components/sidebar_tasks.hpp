#pragma once
// The tasks and bots the sidebar's tests file: a task numbered, in the "work" category, for one
// bot; a bot of the "work" category.

#include "components/sidebar_rows.hpp"
#include "model/types.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velka::app::sidebar_tasks {

inline Task taskOf(const std::string& number, const std::string& bot, const std::string& column = "todo") {
    Task task;
    task.id = "t" + number;
    task.number = number;
    task.title = "Task " + number;
    task.categoryId = "work";
    task.columnId = column;
    task.botId = bot;
    return task;
}

inline Bot botOf(const std::string& id, const std::string& name) {
    Bot bot;
    bot.id = id;
    bot.name = name;
    bot.role = "Helper";
    bot.categoryId = "work";
    bot.avatar = "red";
    return bot;
}

// What the sidebar keeps of each of these tasks.
inline std::vector<std::shared_ptr<const SidebarTask>> sidebarTasksOf(const std::vector<Task>& tasks) {
    std::vector<std::shared_ptr<const SidebarTask>> shown;
    for (const auto& task : tasks) shown.push_back(std::make_shared<const SidebarTask>(SidebarTask::of(task)));
    return shown;
}

}  // namespace velka::app::sidebar_tasks
