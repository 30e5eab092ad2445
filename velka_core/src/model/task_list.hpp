#pragma once
// A board's tasks as one shared, unchanging list: what the board hands to the scheduler and
// the run loop without copying its tasks. Holding one keeps exactly the tasks it was given,
// whatever the board does after; each task is shared, so the next list the board gives costs
// no copy of the tasks that did not change.

#include "model/types.hpp"

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace velka {

class TaskList {
public:
    using Entries = std::vector<std::shared_ptr<const Task>>;

    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Task;
        using difference_type = std::ptrdiff_t;
        using pointer = const Task*;
        using reference = const Task&;

        Iterator() = default;
        explicit Iterator(Entries::const_iterator at) : _at(at) {}
        reference operator*() const { return **_at; }
        pointer operator->() const { return _at->get(); }
        reference operator[](difference_type n) const { return *_at[n]; }
        Iterator& operator++() { ++_at; return *this; }
        Iterator operator++(int) { return Iterator(_at++); }
        Iterator& operator--() { --_at; return *this; }
        Iterator operator--(int) { return Iterator(_at--); }
        Iterator& operator+=(difference_type n) { _at += n; return *this; }
        Iterator& operator-=(difference_type n) { _at -= n; return *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a._at - b._at; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a._at == b._at; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a._at <=> b._at; }

    private:
        Entries::const_iterator _at;
    };

    TaskList() : _entries(std::make_shared<const Entries>()) {}
    // A list of its own made from plain tasks, as a test or a benchmark holds them.
    TaskList(std::vector<Task> tasks) : _entries(wrap(std::move(tasks))) {}  // NOLINT: converts on purpose
    explicit TaskList(std::shared_ptr<const Entries> entries)
        : _entries(entries ? std::move(entries) : std::make_shared<const Entries>()) {}

    Iterator begin() const { return Iterator(_entries->begin()); }
    Iterator end() const { return Iterator(_entries->end()); }
    std::size_t size() const { return _entries->size(); }
    bool empty() const { return _entries->empty(); }
    const Task& operator[](std::size_t i) const { return *(*_entries)[i]; }
    const Task& front() const { return *_entries->front(); }
    const Task& back() const { return *_entries->back(); }

    // A copy of every task, for a caller that keeps or changes them.
    std::vector<Task> copies() const { return std::vector<Task>(begin(), end()); }

private:
    static std::shared_ptr<const Entries> wrap(std::vector<Task> tasks) {
        auto entries = std::make_shared<Entries>();
        entries->reserve(tasks.size());
        for (auto& task : tasks) entries->push_back(std::make_shared<const Task>(std::move(task)));
        return entries;
    }

    std::shared_ptr<const Entries> _entries;
};

}  // namespace velka
