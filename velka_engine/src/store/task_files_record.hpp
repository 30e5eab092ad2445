#pragma once
// Where each task's file is, as the store that owns this record last read or wrote its tasks
// folder. Internal to the writers of the task files and the store that owns it.

#include "store/hash_slots.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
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
    // Starts the record of the folder at `root` afresh, as holding exactly `idByName` (pairs
    // of a file's name and the id it holds, each name once).
    template <class NamesAndIds = std::map<std::string, std::string>>
    void reset(std::string root, const NamesAndIds& idByName) {
        _root = std::move(root);
        _files.clear();
        _byName.clear();
        _byId.clear();
        _files.reserve(idByName.size());
        _byName.reserve(idByName.size());
        _byId.reserve(idByName.size());
        for (const auto& [name, id] : idByName) set(name, id);
    }
    // The id the file holds, or nullptr when the record knows no such file; good until the
    // record next changes.
    const std::string* holder(const std::string& name) const {
        const std::size_t at = find(name);
        return at == kNone ? nullptr : &_files[at].id;
    }
    void set(const std::string& name, const std::string& id) {
        const std::size_t at = find(name);
        if (at == kNone) {
            const auto added = static_cast<std::uint32_t>(_files.size());
            _files.push_back(File{name, id});
            _byName.insert(HashSlots::keyOf(name), added);
            _byId.insert(HashSlots::keyOf(id), added);
            return;
        }
        File& file = _files[at];
        if (file.id == id) return;
        _byId.erase(HashSlots::keyOf(file.id), static_cast<std::uint32_t>(at));
        file.id = id;
        _byId.insert(HashSlots::keyOf(id), static_cast<std::uint32_t>(at));
    }
    void erase(const std::string& name) {
        const std::size_t at = find(name);
        if (at == kNone) return;
        forgetAt(at);
        // The last file takes the freed place, so the list stays without gaps.
        const std::size_t last = _files.size() - 1;
        if (at != last) {
            forgetAt(last);
            _files[at] = std::move(_files[last]);
            _byName.insert(HashSlots::keyOf(_files[at].name), static_cast<std::uint32_t>(at));
            _byId.insert(HashSlots::keyOf(_files[at].id), static_cast<std::uint32_t>(at));
        }
        _files.pop_back();
    }
    // The names of the files that hold this id, in no particular order.
    std::vector<std::string> namesHolding(const std::string& id) const {
        std::vector<std::string> out;
        _byId.forEach(HashSlots::keyOf(id), [&](std::uint32_t at) {
            if (_files[at].id == id) out.push_back(_files[at].name);
        });
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        out.reserve(_files.size());
        for (const File& file : _files) out.push_back(file.name);
        return out;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct File {
        std::string name;
        std::string id;
    };

    std::size_t find(const std::string& name) const {
        std::size_t found = kNone;
        _byName.forEach(HashSlots::keyOf(name), [&](std::uint32_t at) {
            if (_files[at].name == name) found = at;
        });
        return found;
    }
    // Takes the file at `at` out of both lookups (not out of the list).
    void forgetAt(std::size_t at) {
        _byName.erase(HashSlots::keyOf(_files[at].name), static_cast<std::uint32_t>(at));
        _byId.erase(HashSlots::keyOf(_files[at].id), static_cast<std::uint32_t>(at));
    }

    std::string _root;
    // A board's files are many: each is one entry of a list, found by name or by id through
    // flat tables of hashes, where maps of texts took a heap block per file and per id.
    std::vector<File> _files;
    HashSlots _byName;
    HashSlots _byId;
};

}  // namespace velka::persistence
