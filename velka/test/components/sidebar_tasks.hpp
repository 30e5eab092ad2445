#pragma once
// The task the sidebar's tests file: numbered, in the "work" category, for one bot.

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

}  // namespace velka::app::sidebar_tasks
