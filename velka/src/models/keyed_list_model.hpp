#pragma once
// A list model of records that each have a key, fed with the whole list each time it changes.
// An update tells the views which rows went, came, moved or changed, so a view keeps its
// selection, scroll and open editors; only an update with more moves than a view should
// replay, or with keys that repeat, is told as a reset.

#include "models/list_changes.hpp"
#include "models/list_roles.hpp"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velka::app {

// More separate removals, moves and insertions than this in one update are told as a reset.
inline constexpr int kMostChangesTold = 64;

template <typename T>
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(_items.size());
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
        const T& item = _items[static_cast<std::size_t>(index.row())];
        if (role == IdRole) return QString::fromStdString(keyOf(item));
        return dataOf(item, role);
    }

    QHash<int, QByteArray> roleNames() const override {
        auto names = QAbstractListModel::roleNames();
        names.insert(IdRole, "id");
        for (const auto& [role, name] : ownRoleNames()) names.insert(role, name);
        return names;
    }

    const std::vector<T>& items() const { return _items; }
    const T& at(int row) const { return _items.at(static_cast<std::size_t>(row)); }
    // The row of the record with this key, -1 when none.
    int rowOf(const std::string& key) const {
        for (std::size_t row = 0; row < _items.size(); ++row)
            if (keyOf(_items[row]) == key) return static_cast<int>(row);
        return -1;
    }

    // Shows these records in this order.
    ListChanges setItems(std::vector<T> next);
    // Changes the record of one row, keeping its key, without looking at the others.
    void replaceAt(int row, T item) {
        auto& kept = _items.at(static_cast<std::size_t>(row));
        if (kept == item) return;
        kept = std::move(item);
        Q_EMIT dataChanged(index(row), index(row));
    }

    // Takes out the record of one row, without looking at the others.
    void removeAt(int row) {
        beginRemoveRows(QModelIndex(), row, row);
        _items.erase(_items.begin() + row);
        endRemoveRows();
    }
    // Puts a record in at that row (0 to the count), without looking at the others; its key
    // must not be among theirs.
    void insertAt(int row, T item) {
        beginInsertRows(QModelIndex(), row, row);
        _items.insert(_items.begin() + row, std::move(item));
        endInsertRows();
    }

protected:
    virtual const std::string& keyOf(const T& item) const = 0;
    virtual QVariant dataOf(const T& item, int role) const = 0;
    virtual std::vector<std::pair<int, QByteArray>> ownRoleNames() const { return {}; }

private:
    ListChanges resetTo(std::vector<T> next) {
        beginResetModel();
        _items = std::move(next);
        endResetModel();
        return ListChanges{.reset = true};
    }
    void removeGone(const std::unordered_set<std::string_view>& nextKeys, ListChanges& told);
    void placeInOrder(std::vector<T>& next, const std::vector<bool>& staying, ListChanges& told);
    void tellChanged(std::vector<T>& next, ListChanges& told);

    std::vector<T> _items;
};

namespace list_detail {

// Which entries of the sequence form one longest increasing subsequence.
std::vector<bool> longestIncreasing(const std::vector<int>& sequence);

}  // namespace list_detail

template <typename T>
ListChanges KeyedListModel<T>::setItems(std::vector<T> next) {
    // Most updates change records in place: the same keys in the same order need no plan.
    if (next.size() == _items.size() &&
        std::equal(next.begin(), next.end(), _items.begin(),
                   [this](const T& a, const T& b) { return keyOf(a) == keyOf(b); })) {
        ListChanges told;
        tellChanged(next, told);
        return told;
    }
    // The keys are looked at where the next records hold them: a list of thousands is not
    // copied for its keys.
    std::unordered_map<std::string_view, int> nextRow;
    nextRow.reserve(next.size());
    for (std::size_t row = 0; row < next.size(); ++row)
        if (!nextRow.emplace(keyOf(next[row]), static_cast<int>(row)).second) return resetTo(std::move(next));
    // An empty list takes the records as one insertion, as the plan below would tell it,
    // without copying them or comparing each with itself.
    if (_items.empty()) {
        if (next.empty()) return {};
        ListChanges told;
        told.inserted = static_cast<int>(next.size());
        beginInsertRows(QModelIndex(), 0, told.inserted - 1);
        _items = std::move(next);
        endInsertRows();
        return told;
    }

    // Count what an update would tell before telling any of it.
    std::vector<int> survivors;  // the next rows of the records that stay, in their present order
    int removeRuns = 0;
    bool inRun = false;
    for (const auto& item : _items) {
        auto found = nextRow.find(keyOf(item));
        if (found == nextRow.end()) {
            if (!inRun) ++removeRuns;
            inRun = true;
        } else {
            survivors.push_back(found->second);
            inRun = false;
        }
    }
    const auto stayingSurvivors = list_detail::longestIncreasing(survivors);
    std::vector<bool> staying(next.size(), false);
    int moves = 0;
    for (std::size_t i = 0; i < survivors.size(); ++i) {
        if (stayingSurvivors[i]) staying[static_cast<std::size_t>(survivors[i])] = true;
        else ++moves;
    }
    std::vector<bool> present(next.size(), false);
    for (int row : survivors) present[static_cast<std::size_t>(row)] = true;
    int insertRuns = 0;
    for (std::size_t row = 0; row < next.size(); ++row)
        if (!present[row] && (row == 0 || present[row - 1])) ++insertRuns;
    if (removeRuns + moves + insertRuns > kMostChangesTold) return resetTo(std::move(next));

    ListChanges told;
    std::unordered_set<std::string_view> nextKeys;
    nextKeys.reserve(next.size());
    for (const auto& [key, row] : nextRow) nextKeys.insert(key);
    removeGone(nextKeys, told);
    placeInOrder(next, staying, told);
    tellChanged(next, told);
    return told;
}

template <typename T>
void KeyedListModel<T>::removeGone(const std::unordered_set<std::string_view>& nextKeys, ListChanges& told) {
    // From the end, so the rows still to look at keep their numbers.
    int row = static_cast<int>(_items.size()) - 1;
    while (row >= 0) {
        if (nextKeys.count(keyOf(_items[static_cast<std::size_t>(row)]))) {
            --row;
            continue;
        }
        const int last = row;
        while (row > 0 && !nextKeys.count(keyOf(_items[static_cast<std::size_t>(row - 1)]))) --row;
        beginRemoveRows(QModelIndex(), row, last);
        _items.erase(_items.begin() + row, _items.begin() + last + 1);
        endRemoveRows();
        told.removed += last - row + 1;
        --row;
    }
}

template <typename T>
void KeyedListModel<T>::placeInOrder(std::vector<T>& next, const std::vector<bool>& staying, ListChanges& told) {
    // From the last record of the next order to the first, each is put just before the one
    // that follows it ("anchor"); the records that stay in their present order never move.
    std::unordered_set<std::string> present;
    present.reserve(_items.size());
    for (const auto& item : _items) present.insert(keyOf(item));
    int anchor = static_cast<int>(_items.size());
    int row = static_cast<int>(next.size()) - 1;
    while (row >= 0) {
        const auto at = static_cast<std::size_t>(row);
        const std::string& key = keyOf(next[at]);
        if (staying[at]) {
            int found = anchor - 1;
            while (keyOf(_items[static_cast<std::size_t>(found)]) != key) --found;
            anchor = found;
            --row;
        } else if (present.count(key)) {
            const int from = rowOf(key);
            if (from + 1 != anchor) {
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), anchor);
                T moving = std::move(_items[static_cast<std::size_t>(from)]);
                _items.erase(_items.begin() + from);
                const int to = from < anchor ? anchor - 1 : anchor;
                _items.insert(_items.begin() + to, std::move(moving));
                endMoveRows();
                anchor = to;
            } else {
                anchor = from;
            }
            ++told.moved;
            --row;
        } else {
            // A run of new records goes in at once.
            int first = row;
            while (first > 0 && !staying[static_cast<std::size_t>(first - 1)] &&
                   !present.count(keyOf(next[static_cast<std::size_t>(first - 1)])))
                --first;
            beginInsertRows(QModelIndex(), anchor, anchor + (row - first));
            _items.insert(_items.begin() + anchor, next.begin() + first, next.begin() + row + 1);
            endInsertRows();
            told.inserted += row - first + 1;
            row = first - 1;
        }
    }
}

template <typename T>
void KeyedListModel<T>::tellChanged(std::vector<T>& next, ListChanges& told) {
    int row = 0;
    const int count = static_cast<int>(_items.size());
    while (row < count) {
        if (_items[static_cast<std::size_t>(row)] == next[static_cast<std::size_t>(row)]) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < count && !(_items[static_cast<std::size_t>(row)] == next[static_cast<std::size_t>(row)])) {
            _items[static_cast<std::size_t>(row)] = std::move(next[static_cast<std::size_t>(row)]);
            ++row;
        }
        Q_EMIT dataChanged(index(first), index(row - 1));
        told.changed += row - first;
    }
}

}  // namespace velka::app
