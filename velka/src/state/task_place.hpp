#pragma once
// Where the task of an id stands in a list of tasks, for those that follow a change of named
// tasks in place: a list holding an id twice can only be worked out whole.

#include "model/types.hpp"

#include <string>
#include <vector>

namespace velka::app {

struct TaskPlace {
    const Task* task = nullptr;  // none when the id is not in the list
    bool repeated = false;       // the id stands there more than once
};

inline TaskPlace placeOfTask(const std::vector<Task>& tasks, const std::string& id) {
    TaskPlace place;
    for (const auto& task : tasks) {
        if (task.id != id) continue;
        if (place.task) {
            place.repeated = true;
            break;
        }
        place.task = &task;
    }
    return place;
}

}  // namespace velka::app
