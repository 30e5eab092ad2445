#pragma once
// Rows of a column kept in step with a list, by key. A row whose key stays is the same widget,
// told its item again, and moved in the column only when its place changed; a new key gets a
// new row in its place; a row whose key went is taken out. So a row the person is using (its
// field with the caret, its open list, its selection) lives as long as what it shows.

#include <QBoxLayout>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velka::app {

template <typename Row>
class KeyedRows {
public:
    // The rows stand in `column` from its item `first` on, and nothing else stands among them.
    explicit KeyedRows(QBoxLayout* column, int first = 0) : _column(column), _first(first) {}

    // Shows one row per key, in the keys' order: `make(i)` makes the row of `keys[i]` when none
    // stands for it, `update(row, i)` tells a row, kept or made, its item.
    void show(const std::vector<std::string>& keys, const std::function<Row*(std::size_t)>& make,
              const std::function<void(Row&, std::size_t)>& update) {
        std::unordered_map<std::string, Row*> standing;
        for (const auto& [key, row] : _rows)
            if (row) standing.emplace(key, row.data());
        std::vector<std::pair<std::string, QPointer<Row>>> next;
        next.reserve(keys.size());
        std::vector<Row*> made;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            Row* row = nullptr;
            if (auto found = standing.find(keys[i]); found != standing.end()) {
                row = found->second;
                standing.erase(found);
            } else {
                row = make(i);
                made.push_back(row);
            }
            update(*row, i);
            next.emplace_back(keys[i], row);
        }
        // A row that went may be the one whose button brought us here: it goes once that is over.
        for (auto& [key, row] : standing) {
            _column->removeWidget(row);
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        for (std::size_t i = 0; i < next.size(); ++i) {
            Row* row = next[i].second;
            const int at = _first + static_cast<int>(i);
            if (_column->indexOf(row) == at) continue;
            // Moving a row within its column keeps its parent, so its focus and state stay.
            _column->removeWidget(row);
            _column->insertWidget(at, row);
        }
        // Shown now rather than on the layout's next turn, so the column never shows a gap.
        for (Row* row : made) row->show();
        _rows = std::move(next);
    }

    std::vector<Row*> rows() const {
        std::vector<Row*> out;
        for (const auto& [key, row] : _rows)
            if (row) out.push_back(row);
        return out;
    }

    Row* find(const std::string& key) const {
        for (const auto& [shown, row] : _rows)
            if (shown == key) return row;
        return nullptr;
    }

private:
    QBoxLayout* _column;
    int _first;
    std::vector<std::pair<std::string, QPointer<Row>>> _rows;
};

}  // namespace velka::app
