#pragma once
// Where each task's file is, as the store that owns this record last read or wrote its tasks
// folder. Internal to the writers of the task files and the store that owns it.

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velka::persistence {

// Where each task's file is: every ".json" file of one tasks folder that holds a task, with
// that task's id, as this process last read or wrote the folder. The name a task takes
// depends on the other tasks that share its number, so a file can hold a task other than
// the one a whole write would put there (after a restart, for one, tasks come back in
// another order); this record is what lets a change of one task move the others whose name
// changed and delete only files that hold a removed task or a moved task's old copy.
class TaskFiles {
public:
    const std::string& root() const { return _root; }
    // Starts the record of the folder at `root` afresh, as holding exactly `idByName`.
    void reset(std::string root, const std::map<std::string, std::string>& idByName) {
        _root = std::move(root);
        _idByName.clear();
        _namesById.clear();
        _idByName.reserve(idByName.size());
        _namesById.reserve(idByName.size());
        for (const auto& [name, id] : idByName) set(name, id);
    }
    // The id the file holds, or nullptr when the record knows no such file.
    const std::string* holder(const std::string& name) const {
        auto it = _idByName.find(name);
        return it == _idByName.end() ? nullptr : &it->second;
    }
    void set(const std::string& name, const std::string& id) {
        auto [it, added] = _idByName.try_emplace(name, id);
        if (!added) {
            if (it->second == id) return;
            unlink(name, it->second);
            it->second = id;
        }
        _namesById[id].push_back(name);
    }
    void erase(const std::string& name) {
        auto it = _idByName.find(name);
        if (it == _idByName.end()) return;
        unlink(name, it->second);
        _idByName.erase(it);
    }
    // The names of the files that hold this id.
    std::vector<std::string> namesHolding(const std::string& id) const {
        auto it = _namesById.find(id);
        if (it == _namesById.end()) return {};
        return it->second;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        out.reserve(_idByName.size());
        for (const auto& entry : _idByName) out.push_back(entry.first);
        return out;
    }

private:
    void unlink(const std::string& name, const std::string& id) {
        auto it = _namesById.find(id);
        if (it == _namesById.end()) return;
        std::erase(it->second, name);
        if (it->second.empty()) _namesById.erase(it);
    }

    std::string _root;
    // Hashed rather than ordered: a board's files are many, and none of their uses needs an
    // order; a task's files are one, or a few while numbers are shared.
    std::unordered_map<std::string, std::string> _idByName;
    std::unordered_map<std::string, std::vector<std::string>> _namesById;
};

}  // namespace velka::persistence
