#pragma once
// The tasks and bots the sidebar's tests file: a task numbered, in the "work" category, for one
// bot; a bot of the "work" category.

#include "model/types.hpp"

#include <string>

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

}  // namespace velka::app::sidebar_tasks
